#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"

namespace platform {

// The user defaults of one suite: typed values in a binary property-list file that
// several processes share (the agent and the main application).
//
// Reads are served from memory. Every change is written to the file at once, merged
// with what other processes wrote since this one last looked; synchronize() takes in
// their changes without writing anything of ours. A read of the wrong type reads as
// absent.
//
// The file is the user's own, in the user's own folder: a link in its place that leads
// to a regular file of this process's user (as dotfile managers make) is read through,
// and written through, so the link stays; a link to nothing reads as a missing file, and
// the first write creates the file it names.
//
// A file that exists but cannot be used (damaged, larger than kMaxFileBytes, not a
// regular file, or a link to anything but a regular file of this user) reads as empty
// with a log line, and is never written over: before the next write it is renamed to
// "<path>.unreadable", or "<path>.unreadable.2" and so on when an earlier copy holds
// that name, so what it held can still be recovered. A link whose file cannot be written
// (its folder is missing or not the user's to write) is kept aside the same way, and the
// suite written in its place. A read that fails for any other reason (no descriptor or
// memory left, an I/O error) says nothing about the file: the values read last are kept,
// with a log line, and nothing is written until a read succeeds, since the write would
// replace what the file holds by what this process knows. A change that cannot be
// written yet, for that reason or because the write failed (no descriptor left, say), is
// answered at once and said in the process's log (Logger::global()), once for its key
// however often the key changes while it waits; it is written by the first write or
// synchronize() that succeeds, by a retry every kRetryInterval, or when the store goes,
// and then said again. Merged with what another process wrote since, a change that no
// longer fits in kMaxFileBytes is refused then, in both logs, and the file's value stays.
// A retry that fails logs nothing of its own.
//
// The links followed are only this user's or root's, in folders nobody else may write in
// or with the sticky bit (followOwnLinks), so that nobody who may write where a link leads
// can lead the suite on to another file of the user's; any other link is kept aside.
class UserDefaults : public std::enable_shared_from_this<UserDefaults> {
 public:
  // Far above what the agent and the main application keep in a suite; bounds what a
  // damaged or planted file makes every process that shares the suite read.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
  // How long a change that could not be written waits before it is tried again: soon
  // enough that a logout or a crash after the file can be written again rarely finds it
  // in memory only.
  static constexpr Clock::Duration kRetryInterval = std::chrono::seconds(1);

  // The suite of an application group: "<group container>/Library/Preferences/
  // <suite>.plist". Nothing when the name is not a valid group identifier. Changes that
  // could not be written are tried again on `retryQueue`, after kRetryInterval on its
  // clock; without one, on a queue of the store's own, made when first needed.
  static std::shared_ptr<UserDefaults> create(const std::string& suiteName,
                                              std::shared_ptr<DispatchQueue> retryQueue = {});
  // A suite kept in the file at `path`.
  static std::shared_ptr<UserDefaults> createWithPath(
      std::string path, std::shared_ptr<DispatchQueue> retryQueue = {});

  // Writes the changes that could not be written yet, if the file can be written now.
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::string& path() const { return path_; }

  std::optional<PropertyValue> objectForKey(std::string_view key) const;
  std::optional<bool> boolForKey(std::string_view key) const;
  std::optional<std::int64_t> integerForKey(std::string_view key) const;
  std::optional<double> doubleForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<PropertyValue::Data> dataForKey(std::string_view key) const;
  std::optional<PropertyValue::Date> dateForKey(std::string_view key) const;
  std::optional<PropertyValue::Array> arrayForKey(std::string_view key) const;
  std::optional<PropertyValue::Dictionary> dictionaryForKey(std::string_view key) const;
  PropertyValue::Dictionary dictionaryRepresentation() const;

  // Whether the file carries `value` whole, so that setObject takes it: no null, and no
  // string with a zero byte or bytes that are not UTF-8 (PropertyList::isWritable). A
  // caller with many values asks about each before it stores them all at once.
  static bool isStorable(const PropertyValue& value);

  // A null value removes the key. A value or key that is not storable (isStorable) is
  // refused with an error, and so is a value that would make the file larger than
  // kMaxFileBytes, which no reader of the suite would take; the stored value stays. A
  // failed write is logged and kept for the next write, synchronize() or retry.
  OptionalError setObject(PropertyValue value, const std::string& key);
  OptionalError removeObjectForKey(const std::string& key);

  // Writes changes that could not be written yet, or else re-reads the file when
  // another process changed it. False when the file could not be written.
  bool synchronize();

 private:
  // What identifies one version of the file; equal stamps mean nothing changed.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const Stamp&) const = default;
  };

  // What became of the file when a change was to be written. kHeld: the file could not
  // be read, so the changes wait in memory until it reads.
  enum class Write { kDone, kFailed, kHeld, kRefused };

  // What is done once the lock is released: lines for the process's log, and the queue
  // to arm a retry on, if one is due.
  struct AfterLock {
    std::vector<std::string> lines;
    std::shared_ptr<DispatchQueue> retryOn;
  };

  UserDefaults(std::string path, std::shared_ptr<DispatchQueue> retryQueue);

  static Stamp stampOf(const std::string& path);
  // Logs a failure to the system log, unless a retry meets it again.
  void logFailureLocked(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Takes the lines said meanwhile, and the retry queue when changes wait and no retry is
  // due yet.
  AfterLock afterLockLocked();
  void finish(AfterLock after);
  // Tries the changes not yet written again.
  void retry();
  void reloadLocked(const Stamp& stamp);
  // Renames what stands at path_ out of the way of the next write, to the first free
  // "<path>.unreadable[.N]"; `what` names it in the log lines. False when it stays.
  bool keepAsideLocked(const char* what);
  // keepAsideLocked for the file that could not be read.
  bool keepUnreadableLocked();
  // Makes the folder, takes its lock into `folderLock`, reads what other processes wrote
  // since this one read, and keeps an unreadable file aside. False when the file must not
  // be written now.
  bool prepareWriteLocked(UniqueFd& folderLock);
  // Makes `value` the value of `key` in memory (null removes it); answers the one before.
  std::optional<PropertyValue> assignLocked(const std::string& key, PropertyValue value);
  // Leaves out what the file format cannot carry; whether anything was.
  bool dropUnwritableLocked();
  // Whether values_ makes a file of at most kMaxFileBytes (or one that cannot be written
  // at all, which its write reports).
  bool fitsLocked() const;
  void logTooLargeLocked(const std::string& key) const;
  // Puts the changes not yet written on top of values_. With `measure` (values_ holds
  // what the file holds now), a value that would make the file larger than kMaxFileBytes
  // is refused instead, and logged.
  void applyPendingLocked(bool measure);
  // Writes `bytes` (nothing: what could not be serialized) in place of the file, or of
  // the file that the links in its place lead to; false, with a log line, when it fails.
  bool writeLocked(const std::optional<std::string>& bytes);
  // Replaces the file that the links at path_ lead to (path_ itself without a link).
  // Where that file cannot be written, the link is kept aside and path_ written instead.
  OptionalError writeThroughLinksLocked(const std::string& bytes);
  // Writes what the file holds now merged with the changes of this process, `change`
  // last. kRefused: `change` would make the file larger than kMaxFileBytes, and is
  // neither stored nor written (the other changes are). kFailed, kHeld: the changes are
  // kept for the next write or synchronize().
  Write persistLocked(std::optional<std::pair<std::string, PropertyValue>> change = {});

  const std::string path_;
  mutable std::mutex mutex_;
  PropertyValue::Dictionary values_;
  // Changes of this process not yet in the file: a value, or null for a removal.
  std::map<std::string, PropertyValue> pending_;
  Stamp fileStamp_;
  // The file of fileStamp_ exists but could not be read, so writing would lose it.
  bool unreadable_ = false;
  // The last read failed for a reason other than what the file holds: values_ holds what
  // was read before it, and nothing is written until a read succeeds.
  bool readFailed_ = false;
  // The keys whose changes were said to wait, so that their writing is said too.
  std::set<std::string> heldKeys_;
  // Lines for the process's log, said once the lock is released.
  std::vector<std::string> processLines_;
  std::shared_ptr<DispatchQueue> retryQueue_;
  bool retryDue_ = false;
  // A retry is under way: what failed before is not logged again.
  bool retrying_ = false;
};

}  // namespace platform
