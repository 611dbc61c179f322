// Feeds arbitrary bytes to the string-table reader of localized resources.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/StringsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string failure;
  platform::StringsFile::parse(std::string_view(reinterpret_cast<const char*>(data), size),
                               &failure);
  return 0;
}
