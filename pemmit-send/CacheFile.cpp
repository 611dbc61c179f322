#include "CacheFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "SystemInfo.h"
#include "runtime/Errno.h"
#include "runtime/ReadFile.h"
#include "runtime/SysLog.h"

namespace pemmit {
namespace {

constexpr std::uint16_t kFolderMode = 0755;
constexpr mode_t kCacheMode = 0600;

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        platform::retryOnEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool writeTemporary(const std::string& temporary, std::string_view bytes) {
  // A stale twin, or a link planted in its place, is removed rather than written
  // through; the exclusive, no-follow open then makes a fresh file of our own.
  ::unlink(temporary.c_str());
  platform::UniqueFd fd(platform::retryOnEintr([&] {
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kCacheMode);
  }));
  if (!fd) return false;
  bool written =
      ::fchmod(fd.get(), kCacheMode) == 0 && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  if (::close(fd.release()) != 0) written = false;
  return written;
}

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
  const std::string temporary = path + ".tmp";
  if (!writeTemporary(temporary, bytes) || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void pemmit_remove(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace pemmit
