/*
 * Reads and writes a settings property list at a given path, with ConfigPlist::path() as the
 * default. read() turns any failure into nothing. readForUpdate() treats only a missing file as an
 * empty start and returns every other failure as an error. write() serialises to XML and checks
 * the size before the atomic write.
 */
#include "warrend/ConfigPlist.h"

#include <cerrno>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"

namespace warrend {
namespace {

constexpr mode_t kFileMode = 0600;

platform::Error notADictionary() {
  return platform::Error{platform::Error::kPosixDomain, EINVAL, "not a property-list dictionary"};
}

}  // namespace

std::string ConfigPlist::path() {
  return platform::paths::resolve("/Library/Application Support/VyrTulnet/config/config.plist");
}

std::optional<ConfigPlist::Dictionary> ConfigPlist::read() { return read(path()); }

std::optional<ConfigPlist::Dictionary> ConfigPlist::read(const std::string& path) {
  std::string bytes;
  // Any error of the bounded read, a missing file included, gives nothing here; the cause is not
  // reported.
  if (platform::readRegularFile(path, kMaxFileBytes, bytes)) return std::nullopt;
  const auto value = platform::PropertyList::parse(bytes);
  if (!value || !value->asDictionary()) return std::nullopt;
  return *value->asDictionary();
}

platform::Result<ConfigPlist::Dictionary> ConfigPlist::readForUpdate() {
  return readForUpdate(path());
}

platform::Result<ConfigPlist::Dictionary> ConfigPlist::readForUpdate(const std::string& path) {
  std::string bytes;
  if (auto error = platform::readRegularFile(path, kMaxFileBytes, bytes)) {
    // Only ENOENT starts from an empty dictionary; every other read error goes back to the caller,
    // so no update proceeds over a file that is there.
    if (error->isPosix(ENOENT)) return Dictionary{};
    return std::move(*error);
  }
  const auto value = platform::PropertyList::parse(bytes);
  if (!value || !value->asDictionary()) return notADictionary();
  // The reader takes what the writer refuses (control characters, bytes that are not
  // UTF-8), which an earlier version or an editor may have left; kept, it would make
  // this write and every later one fail.
  auto writable = platform::PropertyList::writablePart(*value->asDictionary(),
                                                       platform::PropertyList::Format::Xml);
  // When nothing has to be dropped, writablePart gives nothing and the parsed dictionary is
  // returned whole.
  if (!writable) return *value->asDictionary();
  platform::syslogf(LOG_ERR, "%zu value(s) of %s cannot be written to it and are dropped",
                    writable->dropped.size(), path.c_str());
  return std::move(writable->dictionary);
}

platform::OptionalError ConfigPlist::write(const Dictionary& dictionary) {
  return write(path(), dictionary);
}

platform::OptionalError ConfigPlist::write(const std::string& path, const Dictionary& dictionary) {
  const auto bytes = platform::PropertyList::serialize(platform::PropertyValue(dictionary),
                                                       platform::PropertyList::Format::Xml);
  if (!bytes) {
    return platform::Error{platform::Error::kPosixDomain, EINVAL,
                           "value cannot be written as a property list"};
  }
  // The serialised bytes are compared with the same limit read() uses, so a written file can
  // always be read back.
  if (bytes->size() > kMaxFileBytes) return platform::Error::posix(EFBIG);
  return platform::writeFileAtomically(path, *bytes, kFileMode);
}

}  // namespace warrend
