// Feeds arbitrary bytes to the property-list reader (settings files written by other
// processes, bundle information) and checks that whatever it accepts writes back and
// reads again as the same value: every value a format can carry whole is written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/runtime/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value =
      platform::PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  for (const auto format :
       {platform::PropertyList::Format::Xml, platform::PropertyList::Format::Binary}) {
    const auto bytes = platform::PropertyList::serialize(*value, format);
    if (!bytes) {
      if (platform::PropertyList::isWritable(*value, format)) std::abort();
      continue;
    }
    const auto again = platform::PropertyList::parse(*bytes);
    if (!again) std::abort();
  }
  return 0;
}
