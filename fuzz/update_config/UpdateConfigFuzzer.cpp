// update.conf is written by the daemon but lives where outside scripts work too: its
// reader must take any bytes, and what it keeps must survive its own rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "warrend/UpdateConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const warrend::UpdateConfig::Config config = warrend::UpdateConfig::parse(text);
  const warrend::UpdateConfig::Config reread =
      warrend::UpdateConfig::parse(warrend::UpdateConfig::serialize(config));
  if (reread.size() != config.size()) std::abort();
  for (auto kept = config.begin(), again = reread.begin(); kept != config.end(); ++kept, ++again) {
    if (kept->first != again->first) std::abort();
  }
  return 0;
}
