#include "platform/runtime/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/EscapedText.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/KeepAside.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/OpenRegularFile.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/SysLog.h"

namespace platform {
namespace {

constexpr mode_t kFileMode = 0600;
// Binary lists carry every string the agent can hold (control characters and
// U+FFFE/U+FFFF included), which XML cannot; files written in XML before still read.
constexpr auto kFormat = PropertyList::Format::Binary;
constexpr mode_t kFolderMode = 0700;
// A file damaged again and again must not fill the folder with copies; past this many,
// the suite is not written, since writing would lose the file.
constexpr int kMaxKeptCopies = 100;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
}

// Errors of readOwnRegularFile that say no file was written yet.
bool isMissing(const Error& error) { return error.isPosix(ENOENT) || error.isPosix(ENOTDIR); }

// Errors of readOwnRegularFile that say what stands there may not be read, so it must be
// kept rather than written over. Any other error is the reader's own trouble.
bool isRefusal(const Error& error) {
  return error.isPosix(EINVAL) || error.isPosix(EFBIG) || error.isPosix(ELOOP);
}

// Errors of a write through a link that say the file it leads to cannot be written there
// at all (a folder missing or not the user's to write), rather than not just now.
bool isUnwritablePlace(const Error& error) {
  for (const int code : {ENOENT, ENOTDIR, EISDIR, EACCES, EPERM, EROFS, ELOOP, ENAMETOOLONG}) {
    if (error.isPosix(code)) return true;
  }
  return false;
}

template <typename Read>
auto typed(const std::optional<PropertyValue>& value, Read read)
    -> std::optional<std::remove_cvref_t<decltype(*read(*value))>> {
  if (!value) return std::nullopt;
  const auto result = read(*value);
  if (!result) return std::nullopt;
  return *result;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::create(const std::string& suiteName,
                                                   std::shared_ptr<DispatchQueue> retryQueue) {
  const auto container = GroupContainer::path(suiteName);
  if (!container) return nullptr;
  return createWithPath(*container + "/Library/Preferences/" + suiteName + ".plist",
                        std::move(retryQueue));
}

std::shared_ptr<UserDefaults> UserDefaults::createWithPath(
    std::string path, std::shared_ptr<DispatchQueue> retryQueue) {
  return std::shared_ptr<UserDefaults>(new UserDefaults(std::move(path), std::move(retryQueue)));
}

UserDefaults::UserDefaults(std::string path, std::shared_ptr<DispatchQueue> retryQueue)
    : path_(std::move(path)), retryQueue_(std::move(retryQueue)) {
  // A write that a killed process left half done would otherwise stay for good; writes
  // through a link are made beside the file it leads to.
  removeInterruptedWritesOf(path_);
  if (const auto target = followOwnLinks(path_); target && target.value() != path_) {
    removeInterruptedWritesOf(target.value());
  }
  std::lock_guard lock(mutex_);
  reloadLocked(stampOf(path_));
}

UserDefaults::~UserDefaults() {
  AfterLock after;
  {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) persistLocked();
    // Nothing is left to retry for.
    after.lines = std::move(processLines_);
  }
  finish(std::move(after));
}

void UserDefaults::logFailureLocked(const char* format, ...) const {
  if (retrying_) return;
  va_list arguments;
  va_start(arguments, format);
  syslogLine(LOG_ERR, formatv(format, arguments));
  va_end(arguments);
}

UserDefaults::AfterLock UserDefaults::afterLockLocked() {
  AfterLock after;
  after.lines = std::move(processLines_);
  processLines_.clear();
  if (!pending_.empty() && !retryDue_) {
    if (!retryQueue_) retryQueue_ = DispatchQueue::create("platform.UserDefaults.retry");
    retryDue_ = true;
    after.retryOn = retryQueue_;
  }
  return after;
}

void UserDefaults::finish(AfterLock after) {
  // In the log of the process that made the changes (the agent's application.log),
  // beside what it did next.
  for (const std::string& line : after.lines) Logger::global()->error(line);
  if (after.retryOn) {
    after.retryOn->after(kRetryInterval, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->retry();
    });
  }
}

void UserDefaults::retry() {
  AfterLock after;
  {
    std::lock_guard lock(mutex_);
    retryDue_ = false;
    if (!pending_.empty()) {
      retrying_ = true;
      persistLocked();
      retrying_ = false;
    }
    after = afterLockLocked();
  }
  finish(std::move(after));
}

UserDefaults::Stamp UserDefaults::stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Stamp{};
  return Stamp{info.st_dev, info.st_ino, info.st_size,
               std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void UserDefaults::reloadLocked(const Stamp& stamp) {
  std::string bytes;
  const OptionalError error = readOwnRegularFile(path_, kMaxFileBytes, bytes);
  if (error && !isMissing(*error) && !isRefusal(*error)) {
    readFailed_ = true;
    logFailureLocked(
        "UserDefaults: %s cannot be read now (%s); the values read last are kept, and it is not "
        "written until it reads",
        path_.c_str(), error->description.c_str());
    return;
  }
  readFailed_ = false;
  values_.clear();
  fileStamp_ = stamp;
  unreadable_ = false;
  std::string problem;
  if (error) {
    if (isMissing(*error)) return;  // not written yet
    problem = error->description;
  } else if (const auto contents = PropertyList::parse(bytes);
             contents && contents->asDictionary()) {
    values_ = *contents->asDictionary();
    return;
  } else {
    problem = "not a property-list dictionary";
  }
  unreadable_ = true;
  syslogf(LOG_ERR,
          "UserDefaults: %s cannot be read (%s); it reads as empty, and is kept under another name "
          "before the next write",
          path_.c_str(), problem.c_str());
}

bool UserDefaults::keepAsideLocked(const char* what) {
  const Result<std::string> kept = keepAside(path_, ".unreadable", kMaxKeptCopies);
  if (kept) {
    syslogf(LOG_ERR, "UserDefaults: %s %s is kept as %s", what, path_.c_str(),
            kept.value().c_str());
    return true;
  }
  if (kept.error().isPosix(ENOENT)) return true;  // gone since it was read: nothing to lose
  if (kept.error().isPosix(EEXIST)) {
    logFailureLocked(
        "UserDefaults: %d unreadable copies of %s are kept already, so it is not written",
        kMaxKeptCopies, path_.c_str());
  } else {
    logFailureLocked("UserDefaults: cannot keep %s %s under another name, so it is not written: %s",
                     what, path_.c_str(), kept.error().description.c_str());
  }
  return false;
}

bool UserDefaults::keepUnreadableLocked() {
  if (!keepAsideLocked("the unreadable")) return false;
  unreadable_ = false;
  return true;
}

bool UserDefaults::prepareWriteLocked(UniqueFd& folderLock) {
  const std::string folder = folderOf(path_);
  if (const auto error = createDirectories(folder, kFolderMode)) {
    logFailureLocked("UserDefaults: cannot create %s: %s", folder.c_str(),
                     error->description.c_str());
    return false;
  }
  // The folder's lock keeps two processes from merging into the file at once; the
  // file itself is replaced on every write, so it cannot carry the lock.
  folderLock = UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderLock) retryOnEintr([&] { return ::flock(folderLock.get(), LOCK_EX); });

  const Stamp current = stampOf(path_);
  if (current != fileStamp_ || readFailed_) reloadLocked(current);
  return !readFailed_ && (!unreadable_ || keepUnreadableLocked());
}

std::optional<PropertyValue> UserDefaults::assignLocked(const std::string& key,
                                                        PropertyValue value) {
  std::optional<PropertyValue> before;
  if (const auto found = values_.find(key); found != values_.end()) {
    before = std::move(found->second);
    values_.erase(found);
  }
  if (!value.isNull()) values_.emplace(key, std::move(value));
  return before;
}

bool UserDefaults::dropUnwritableLocked() {
  // Only the file can hold what the format cannot carry (setObject refuses it): written
  // by an earlier version or by hand. It must not block this write or any later one.
  auto writable = PropertyList::writablePart(values_, kFormat);
  if (!writable) return false;
  syslogf(LOG_ERR, "UserDefaults: %zu value(s) of %s cannot be written to it and are dropped",
          writable->dropped.size(), path_.c_str());
  values_ = std::move(writable->dictionary);
  return true;
}

bool UserDefaults::fitsLocked() const {
  const auto bytes = PropertyList::serialize(values_, kFormat);
  return !bytes || bytes->size() <= kMaxFileBytes;
}

void UserDefaults::logTooLargeLocked(const std::string& key) const {
  syslogf(LOG_ERR, "UserDefaults: %s would make %s larger than %zu bytes, so it is not stored",
          escapedText(key).c_str(), path_.c_str(), kMaxFileBytes);
}

void UserDefaults::applyPendingLocked(bool measure) {
  std::vector<std::optional<PropertyValue>> before;
  before.reserve(pending_.size());
  for (const auto& [key, value] : pending_) before.push_back(assignLocked(key, value));
  if (!measure || pending_.empty() || fitsLocked()) return;

  // Each one measured was answered as stored when it fitted beside what this process
  // knew; beside what another process wrote since, only the ones that still fit are.
  auto previous = before.begin();
  for (const auto& [key, value] : pending_) {
    if (!value.isNull()) assignLocked(key, std::move(*previous).value_or(PropertyValue()));
    ++previous;
  }
  for (auto change = pending_.begin(); change != pending_.end();) {
    if (change->second.isNull()) {
      ++change;
      continue;
    }
    std::optional<PropertyValue> fileValue = assignLocked(change->first, change->second);
    if (fitsLocked()) {
      ++change;
      continue;
    }
    logTooLargeLocked(change->first);
    if (heldKeys_.erase(change->first) > 0) {
      processLines_.push_back(format(
          "UserDefaults: %s could not be stored: beside what another process stored since, it "
          "would make %s larger than %zu bytes",
          change->first.c_str(), path_.c_str(), kMaxFileBytes));
    }
    assignLocked(change->first, std::move(fileValue).value_or(PropertyValue()));
    change = pending_.erase(change);
  }
}

OptionalError UserDefaults::writeThroughLinksLocked(const std::string& bytes) {
  const auto target = followOwnLinks(path_);
  OptionalError error =
      target ? writeFileAtomically(target.value(), bytes, kFileMode) : target.error();
  if (!error || (target && target.value() == path_) || !isUnwritablePlace(*error)) return error;
  // Like a link the suite cannot follow: what it leads to stays as it is, and the suite
  // goes on in the user's own folder rather than never being written again.
  syslogf(LOG_ERR,
          "UserDefaults: cannot write %s through its link (%s); it is written in its place",
          path_.c_str(), error->description.c_str());
  if (!keepAsideLocked("the link")) return error;
  return writeFileAtomically(path_, bytes, kFileMode);
}

bool UserDefaults::writeLocked(const std::optional<std::string>& bytes) {
  if (bytes && bytes->size() > kMaxFileBytes) {
    // Changes measured against what this process knew (the file could not be read), or
    // with what another process wrote since, can add up to more than a reader takes.
    logFailureLocked("UserDefaults: %s would be larger than %zu bytes, so it is not written",
                     path_.c_str(), kMaxFileBytes);
    return false;
  }
  OptionalError error;
  if (!bytes) {
    error = Error{Error::kPosixDomain, EINVAL, "value cannot be written as a property list"};
  } else {
    error = writeThroughLinksLocked(*bytes);
  }
  if (error) {
    logFailureLocked("UserDefaults: cannot write %s: %s", path_.c_str(),
                     error->description.c_str());
    return false;
  }
  fileStamp_ = stampOf(path_);
  for (const auto& change : pending_) {
    if (heldKeys_.erase(change.first) > 0) {
      processLines_.push_back(
          format("UserDefaults: %s is stored in %s now", change.first.c_str(), path_.c_str()));
    }
  }
  pending_.clear();
  return true;
}

UserDefaults::Write UserDefaults::persistLocked(
    std::optional<std::pair<std::string, PropertyValue>> change) {
  UniqueFd folderLock;
  const bool ready = prepareWriteLocked(folderLock);
  // A removal cannot make the file too large, so it is only measured to be written.
  const bool adds = change && !change->second.isNull();
  const bool dropped = (ready || adds) && dropUnwritableLocked();
  // What the store answers holds this process's changes, written or not, save those
  // that no longer fit beside what the file holds now.
  applyPendingLocked(ready);
  std::optional<PropertyValue> replaced;
  if (change) replaced = assignLocked(change->first, change->second);
  std::optional<std::string> bytes;
  if (ready || adds) bytes = PropertyList::serialize(values_, kFormat);

  // Every reader of the suite would refuse a file over the limit and keep it aside with
  // every other value in it, so the value that makes it too large is refused instead.
  const bool refused = adds && bytes && bytes->size() > kMaxFileBytes;
  if (refused) {
    logTooLargeLocked(change->first);
    assignLocked(change->first, std::move(replaced).value_or(PropertyValue()));
  } else if (change) {
    pending_.insert_or_assign(std::move(change->first), std::move(change->second));
  }
  if (!ready) {
    if (refused) return Write::kRefused;
    return readFailed_ ? Write::kHeld : Write::kFailed;
  }
  const Write notWritten = refused ? Write::kRefused : Write::kFailed;
  if (refused) {
    if (pending_.empty() && !dropped) return Write::kRefused;  // the file holds it all
    bytes = PropertyList::serialize(values_, kFormat);
  }
  if (!writeLocked(bytes)) return notWritten;
  return refused ? Write::kRefused : Write::kDone;
}

std::optional<PropertyValue> UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<bool> UserDefaults::boolForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  return value ? value->asBool() : std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integerForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  return value ? value->asInteger() : std::nullopt;
}

std::optional<double> UserDefaults::doubleForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  return value ? value->asReal() : std::nullopt;
}

std::optional<PropertyValue::Date> UserDefaults::dateForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  return value ? value->asDate() : std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  return typed(objectForKey(key), [](const PropertyValue& value) { return value.asString(); });
}

std::optional<PropertyValue::Data> UserDefaults::dataForKey(std::string_view key) const {
  return typed(objectForKey(key), [](const PropertyValue& value) { return value.asData(); });
}

std::optional<PropertyValue::Array> UserDefaults::arrayForKey(std::string_view key) const {
  return typed(objectForKey(key), [](const PropertyValue& value) { return value.asArray(); });
}

std::optional<PropertyValue::Dictionary> UserDefaults::dictionaryForKey(
    std::string_view key) const {
  return typed(objectForKey(key), [](const PropertyValue& value) { return value.asDictionary(); });
}

PropertyValue::Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool UserDefaults::isStorable(const PropertyValue& value) {
  return PropertyList::isWritable(value, kFormat);
}

OptionalError UserDefaults::setObject(PropertyValue value, const std::string& key) {
  // Kept, it would be written as another value or make the file unreadable to others,
  // and would hold up every later write; the stored value stays.
  if (!value.isNull() && (!isStorable(PropertyValue(key)) || !isStorable(value))) {
    syslogf(LOG_ERR, "UserDefaults: %s cannot be written to %s", escapedText(key).c_str(),
            path_.c_str());
    Error error = Error::posix(EILSEQ);
    error.description = "The value of " + key + " cannot be written to " + path_;
    return error;
  }
  AfterLock after;
  Write result = Write::kDone;
  {
    std::lock_guard lock(mutex_);
    result = persistLocked(std::pair(key, std::move(value)));
    // Said once while the key waits: a caller may change it again meanwhile (a trust of
    // a network stores the trusted list twice).
    if ((result == Write::kHeld || result == Write::kFailed) && heldKeys_.insert(key).second) {
      processLines_.push_back(
          format("UserDefaults: %s could not be stored yet; it is written once %s %s", key.c_str(),
                 path_.c_str(), result == Write::kHeld ? "reads" : "can be written"));
    }
    after = afterLockLocked();
  }
  finish(std::move(after));
  if (result != Write::kRefused) return std::nullopt;
  Error error = Error::posix(EFBIG);
  error.description = "The value of " + key + " would make " + path_ + " larger than " +
                      std::to_string(kMaxFileBytes) + " bytes";
  return error;
}

OptionalError UserDefaults::removeObjectForKey(const std::string& key) {
  return setObject(PropertyValue(), key);
}

bool UserDefaults::synchronize() {
  AfterLock after;
  bool written = true;
  {
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) {
      written = persistLocked() == Write::kDone;
    } else if (const Stamp current = stampOf(path_); current != fileStamp_ || readFailed_) {
      reloadLocked(current);
    }
    after = afterLockLocked();
  }
  finish(std::move(after));
  return written;
}

}  // namespace platform
