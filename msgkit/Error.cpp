/*
 * Builds the family's exception, keeping the kind beside the runtime_error text.
 */
#include "msgkit/Error.h"

namespace msgkit {

Error::Error(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

Error Error::uninitializedMessage() { return Error(Kind::uninitialized, kUninitializedMessage); }

}  // namespace msgkit
