// Feeds arbitrary bytes to the keyed-archive decoder and the record decoders built on it
// (bytes another process sends) and checks that whatever the decoder accepts encodes back
// to exactly those bytes, since every value has one form, and that an accepted error or
// notification archives again to an archive that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/notification/SecureUserNotificationArchive.h"
#include "platform/archive/ErrorArchive.h"
#include "platform/archive/KeyedArchive.h"
#include "platform/runtime/SysLog.h"

namespace {

// Archiving what Record decoded gives bytes that decode to a record archived the same.
template <typename Record, typename Archive, typename Unarchive>
void checkStable(const Record& record, Archive archive, Unarchive unarchive) {
  const auto archived = archive(record);
  const auto again = archived ? unarchive(*archived) : std::nullopt;
  if (!again || archive(*again) != archived) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Decoding logs unreadable actions: kept out of the system log.
  const platform::LogCapture log;
  if (const auto value = platform::KeyedArchive::decode(bytes, {"Error", "Label"})) {
    if (platform::KeyedArchive::encode(*value) != bytes) std::abort();
  }
  if (const auto error = platform::ErrorArchive::unarchive(bytes)) {
    checkStable(*error, platform::ErrorArchive::archive, platform::ErrorArchive::unarchive);
  }
  if (const auto notification = common::SecureUserNotificationArchive::unarchive(bytes)) {
    checkStable(*notification, common::SecureUserNotificationArchive::archive,
                common::SecureUserNotificationArchive::unarchive);
  }
  return 0;
}
