// Feeds arbitrary text through the JSON form of a message with every field kind; what
// reads must encode and read back to an equal message.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "kit_fixture.pb.h"
#include "msgkit/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using msgkit::fixture::Kinds;
  Kinds message;
  try {
    message = Kinds::fromJsonData(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const msgkit::Error&) {
    return 0;
  }
  if (!(Kinds::fromJsonDictionary(message.toJsonDictionary()) == message)) std::abort();
  message.getDescription("");
  return 0;
}
