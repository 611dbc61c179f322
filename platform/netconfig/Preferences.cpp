/*
 * Manages a machine's network preferences as a stored XML list plus a copy in force. create()
 * reads the stored file once and keeps its bytes as a baseline. commit() takes a file lock,
 * rereads the stored file and writes only when the bytes still equal that baseline. apply() copies
 * the stored bytes to the in-force path, which inForce() tries before the stored file.
 */
#include "platform/netconfig/Preferences.h"

#include <cerrno>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/FileLock.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"

namespace platform::netconfig {
namespace {

constexpr const char* kStorePath = "/Library/Preferences/SystemConfiguration/preferences.plist";
constexpr const char* kInForcePath = "/var/run/netconfig/preferences.plist";
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;

// The stored bytes; nothing when the file does not exist. `error` is set when it
// exists but cannot be read (too large or not a regular file among it).
std::optional<std::string> readStored(const std::string& path, OptionalError& error) {
  // Cleared first, so a caller reusing `error` never sees a failure from an earlier call.
  error.reset();
  std::string bytes;
  if (auto failed = readRegularFile(path, Preferences::kMaxFileBytes, bytes)) {
    // A missing file is no error; it gives nothing, which callers treat as empty preferences.
    if (!failed->isPosix(ENOENT)) error = failed;
    return std::nullopt;
  }
  return bytes;
}

std::optional<PropertyValue::Dictionary> dictionaryOf(const std::optional<std::string>& bytes) {
  // No file reads as an empty dictionary; bytes that do not parse to a dictionary give nothing.
  if (!bytes) return PropertyValue::Dictionary{};
  const auto parsed = PropertyList::parse(*bytes);
  if (!parsed || !parsed->asDictionary()) return std::nullopt;
  return *parsed->asDictionary();
}

OptionalError writeInFolder(const std::string& path, std::string_view bytes) {
  if (auto error = createParentDirectories(path, kFolderMode)) return error;
  return writeFileAtomically(path, bytes, kFileMode);
}

}  // namespace

std::string Preferences::storePath() { return paths::resolve(kStorePath); }

std::string Preferences::inForcePath() { return paths::resolve(kInForcePath); }

PropertyValue::Dictionary Preferences::inForce() {
  for (const std::string& path : {inForcePath(), storePath()}) {
    std::string bytes;
    // Any read failure, a missing file included, moves on to the stored file; so does an in-force
    // file that is not a dictionary.
    if (readRegularFile(path, kMaxFileBytes, bytes)) continue;
    const auto stored = PropertyList::parse(bytes);
    if (stored && stored->asDictionary()) return *stored->asDictionary();
  }
  return {};
}

std::unique_ptr<Preferences> Preferences::create(std::string name) {
  OptionalError error;
  auto bytes = readStored(storePath(), error);
  if (error) return nullptr;
  auto values = dictionaryOf(bytes);
  if (!values) return nullptr;
  // The reader takes what the writer refuses (control characters, bytes that are not
  // UTF-8), which an earlier version or an editor may have left; kept, it would make
  // every commit fail. What the session's caller sets is still refused.
  auto writable = PropertyList::writablePart(*values, PropertyList::Format::Xml);
  // Only counted, for the log line of the first commit; when writablePart gives nothing, the
  // values stay as read.
  const std::size_t unwritable = writable ? writable->dropped.size() : 0;
  if (writable) values = std::move(writable->dictionary);
  return std::unique_ptr<Preferences>(
      new Preferences(std::move(name), std::move(bytes), std::move(*values), unwritable));
}

Preferences::Preferences(std::string name, std::optional<std::string> storedBytes,
                         PropertyValue::Dictionary values, std::size_t unwritable)
    : name_(std::move(name)),
      baseline_(std::move(storedBytes)),
      values_(std::move(values)),
      unwritable_(unwritable) {}

const PropertyValue* Preferences::value(std::string_view key) const {
  const auto found = values_.find(key);
  return found == values_.end() ? nullptr : &found->second;
}

bool Preferences::setValue(const std::string& key, PropertyValue value) {
  if (key.empty() || value.isNull()) return false;
  // Replaces an existing value. changed_ is set even when the value is unchanged, so commit() then
  // writes.
  values_.insert_or_assign(key, std::move(value));
  changed_ = true;
  return true;
}

OptionalError Preferences::commit() {
  if (!changed_) return std::nullopt;
  const auto bytes = PropertyList::serialize(PropertyValue(values_), PropertyList::Format::Xml);
  // A value the XML writer refuses fails here, before any folder, lock or file is touched.
  if (!bytes) return Error::posix(EINVAL);

  const std::string path = storePath();
  if (auto error = createParentDirectories(path, kFolderMode)) return error;
  // Serializes committers across processes for the compare-and-write.
  const FileLock lock(path + ".lock", kFileMode);
  if (lock.error()) return lock.error();
  OptionalError readError;
  const auto current = readStored(path, readError);
  if (readError) return readError;
  // A missing file equals a nullopt baseline, so a session that began without a file conflicts
  // once another has created it.
  if (current != baseline_) {
    return Error{kErrorDomain, kStaleCode, "The preferences were changed by another writer.",
                 nullptr};
  }
  if (auto error = writeFileAtomically(path, *bytes, kFileMode)) return error;
  if (unwritable_ > 0) {
    syslogf(LOG_ERR, "%s: %zu value(s) of %s cannot be written to it and are dropped",
            name_.c_str(), unwritable_, path.c_str());
    unwritable_ = 0;
  }
  // The session's own write becomes its baseline, so it can commit again without taking itself for
  // another writer.
  baseline_ = *bytes;
  changed_ = false;
  return std::nullopt;
}

OptionalError Preferences::apply() {
  OptionalError error;
  const auto stored = readStored(storePath(), error);
  if (error) return error;
  // The stored bytes are copied unparsed, so the in-force file matches the store byte for byte.
  if (stored) return writeInFolder(inForcePath(), *stored);
  const auto empty = PropertyList::serialize(PropertyValue(PropertyValue::Dictionary{}),
                                             PropertyList::Format::Xml);
  // Without a stored file, an empty dictionary is put in force.
  return writeInFolder(inForcePath(), empty.value_or(""));
}

}  // namespace platform::netconfig
