#include "pemmit-send/CacheFile.h"

#include <sys/types.h>

#include "pemmit-send/SystemInfo.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/RemoveFile.h"
#include "platform/runtime/SysLog.h"

namespace pemmit {
namespace {

constexpr std::uint16_t kFolderMode = 0755;
constexpr mode_t kCacheMode = 0600;

template <typename Message>
bool readsBack(const Message& message) {
  Message copy;
  return copy.ParseFromString(message.SerializeAsString());
}

// A parse that stops inside an unknown group keeps the group's start without its end,
// and those bytes would be written back as they are: the saved cache would then fail
// every later load, and the events added to it would be lost with it. The cut group
// lies in the record being read at the fault, the last one, or else among the
// envelope's own unknown fields.
void dropWhatCannotBeWrittenBack(proto::Envelope* envelope) {
  if (readsBack(*envelope)) return;
  const int records = envelope->record_size();
  if (records > 0 && !readsBack(envelope->record(records - 1))) {
    envelope->mutable_record()->RemoveLast();
    if (readsBack(*envelope)) return;
  }
  envelope->mutable_unknown_fields()->clear();
  if (readsBack(*envelope)) return;
  envelope->Clear();
}

}  // namespace

bool pemmit_load(const std::string& path, std::size_t maxBytes, proto::Envelope* envelope) {
  std::string contents;
  if (platform::readRegularFile(path, maxBytes, contents)) return false;
  if (!envelope->ParseFromString(contents)) {
    platform::syslogLine(LOG_ERR, "pemmit_load: Pemmit::Envelope::ParseFromString() failed.");
    dropWhatCannotBeWrittenBack(envelope);
    return false;
  }
  return true;
}

bool pemmit_save(const std::string& path, const proto::Envelope& envelope) {
  std::string bytes;
  if (!envelope.SerializeToString(&bytes)) return false;
  mkpath(path, kFolderMode);
  return !platform::writeFileAtomicallyThrough(path, path + ".tmp", bytes, kCacheMode);
}

void pemmit_remove(const std::string& path) { platform::removeFile(path); }

}  // namespace pemmit
