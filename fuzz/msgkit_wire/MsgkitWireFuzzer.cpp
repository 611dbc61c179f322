// Feeds arbitrary bytes through the message family's own wire reader; what reads must
// write and read back to an equal message, and describe, hash, encode and write its
// dictionary out without harm.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kit_fixture.pb.h"
#include "msgkit/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using msgkit::fixture::Kinds;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    msgkit::fixture::Tree::parseFrom(bytes);  // deep nesting must fail, not overflow
  } catch (const msgkit::Error&) {
  }
  Kinds message;
  try {
    message = Kinds::parseFrom(bytes);
  } catch (const msgkit::Error&) {
    return 0;
  }
  // Compared as bytes: a NaN read from the wire equals nothing, not even itself.
  const std::string once = message.SerializeAsString();
  if (Kinds::parseFrom(once).SerializeAsString() != once) std::abort();
  message.getDescription("");
  message.hashValue();
  message.toJsonDictionary().dump();  // wire text need not be UTF-8; writing must not fail
  return 0;
}
