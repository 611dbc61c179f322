/*
 * Gives Result's two process-ending checks their messages; the failed-value one adds the stored
 * error's full description.
 */
#include "platform/runtime/Result.h"

#include "platform/runtime/Fatal.h"

namespace platform::detail {

void valueOfFailedResult(const Error& error) {
  fatal("Result: value read from a failed result: " + error.fullDescription());
}

void errorOfSuccessfulResult() { fatal("Result: error read from a successful result"); }

}  // namespace platform::detail
