// Feeds arbitrary bytes to the agent's reader of the system log store.
#include <cstdint>
#include <string_view>

#include "quillet/session/Syslog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::session::Syslog::parseStore(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
