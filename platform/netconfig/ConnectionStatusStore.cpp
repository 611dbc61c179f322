/*
 * Keeps each network service's connection status as a decimal number in a file named after the
 * service, so every process reads the same state. read gives kConnectionInvalid for ids that are
 * malformed or not in the preferences in force, and treats a missing, unreadable or malformed file
 * as disconnected. write accepts only values in the stored range and makes the folder when needed.
 */
#include "platform/netconfig/ConnectionStatusStore.h"

#include <cerrno>
#include <charconv>

#include "platform/netconfig/Preferences.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ReadFile.h"

namespace platform::netconfig {
namespace {

constexpr const char* kFolder = "/var/run/netconfig/connections";
constexpr const char* kServicesKey = "NetworkServices";
constexpr size_t kMaxServiceIdLength = 255;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
// One status number; anything longer, or anything but a regular file in its place (a
// FIFO would block the reader, a device could be endless), is no stored status.
constexpr std::size_t kMaxStatusBytes = 16;

// Values outside the range from disconnected to disconnecting are neither written nor trusted when
// read.
bool isStoredStatus(std::int32_t status) {
  return status >= kConnectionDisconnected && status <= kConnectionDisconnecting;
}

// The preferences are read on every call, so a service removed from them reads as invalid at once.
bool isInForce(const std::string& serviceId) {
  const PropertyValue::Dictionary preferences = Preferences::inForce();
  const auto services = preferences.find(kServicesKey);
  if (services == preferences.end() || !services->second.asDictionary()) return false;
  return services->second.asDictionary()->contains(serviceId);
}

}  // namespace

std::string ConnectionStatusStore::folder() { return paths::resolve(kFolder); }

// The id becomes a file name inside the folder, so "", ".", "..", "a/b" and ids with a NUL are
// rejected.
bool ConnectionStatusStore::isValidServiceId(std::string_view serviceId) {
  return !serviceId.empty() && serviceId.size() <= kMaxServiceIdLength && serviceId != "." &&
         serviceId != ".." && serviceId.find('/') == std::string_view::npos &&
         serviceId.find('\0') == std::string_view::npos;
}

std::int32_t ConnectionStatusStore::read(const std::string& serviceId) {
  if (!isValidServiceId(serviceId) || !isInForce(serviceId)) return kConnectionInvalid;
  std::string text;
  if (readRegularFile(folder() + "/" + serviceId, kMaxStatusBytes, text)) {
    return kConnectionDisconnected;
  }
  std::int32_t status = kConnectionDisconnected;
  // The whole text must be the number: "2" parses, while "2\n" leaves a remainder and "x" fails,
  // so both read as disconnected.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (error != std::errc() || end != text.data() + text.size() || !isStoredStatus(status)) {
    return kConnectionDisconnected;
  }
  return status;
}

OptionalError ConnectionStatusStore::write(const std::string& serviceId, std::int32_t status) {
  // Bad ids and values outside the stored range fail with EINVAL before anything touches the disk.
  if (!isValidServiceId(serviceId) || !isStoredStatus(status)) return Error::posix(EINVAL);
  if (auto error = createDirectories(folder(), kFolderMode)) return error;
  return writeFileAtomically(folder() + "/" + serviceId, std::to_string(status), kFileMode);
}

}  // namespace platform::netconfig
