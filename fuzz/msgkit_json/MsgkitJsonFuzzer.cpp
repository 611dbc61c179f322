// Feeds arbitrary text through the JSON form of a message with every field kind; what
// reads must encode and read back to an equal message.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "kit_fixture.pb.h"
#include "kit_lenient_fixture.pb.h"
#include "msgkit/Error.h"

namespace {

template <class M>
void roundTrip(std::string_view text) {
  M message;
  try {
    message = M::fromJsonData(text);
  } catch (const msgkit::Error&) {
    return;
  }
  if (!(M::fromJsonDictionary(message.toJsonDictionary()) == message)) std::abort();
  message.getDescription("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<msgkit::fixture::Kinds>(text);
  // The same text where values that do not convert are skipped rather than refused.
  roundTrip<msgkit::lenient::Loose>(text);
  return 0;
}
