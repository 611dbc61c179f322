#include "Result.h"

#include "Fatal.h"

namespace platform::detail {

void valueOfFailedResult(const Error& error) {
  fatal("Result: value read from a failed result: " + error.fullDescription());
}

void errorOfSuccessfulResult() { fatal("Result: error read from a successful result"); }

}  // namespace platform::detail
