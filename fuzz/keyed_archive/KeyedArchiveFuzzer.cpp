// Feeds arbitrary bytes to the keyed-archive decoder (bytes another process sends) and
// checks that whatever it accepts encodes back to exactly those bytes, since every value
// has one form; an accepted error archives again to an archive that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/archive/ErrorArchive.h"
#include "platform/archive/KeyedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto value = platform::KeyedArchive::decode(bytes, {"Error", "Label"})) {
    if (platform::KeyedArchive::encode(*value) != bytes) std::abort();
  }
  if (const auto error = platform::ErrorArchive::unarchive(bytes)) {
    const auto archived = platform::ErrorArchive::archive(*error);
    const auto again = archived ? platform::ErrorArchive::unarchive(*archived) : std::nullopt;
    if (!again || platform::ErrorArchive::archive(*again) != archived) std::abort();
  }
  return 0;
}
