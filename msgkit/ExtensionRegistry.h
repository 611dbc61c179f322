#pragma once

namespace msgkit {

// The table of extensions that a read may decode. No schema of the family declares an
// extension, so a registry is always empty: every field that a message does not
// declare is kept among its unknown fields. The registry is still handed through
// every read so that each entry point keeps the shape that callers rely on.
class ExtensionRegistry {};

}  // namespace msgkit
