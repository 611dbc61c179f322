/*
 * Points an installed product under a root at other service addresses by rewriting two property
 * lists: first the agent bundle's Info.plist, then the collector settings file. Each path is saved
 * to SavedFiles before it is written. When running with effective uid 0, each written file is then
 * handed to the root folder's owner. A failure to read the agent's list, write a list or change an
 * owner throws std::runtime_error.
 */
#include "tests/outside/InstalledProduct.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "pemmit-send/Deployment.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/PropertyValue.h"

namespace outside {
namespace {

using platform::PropertyValue;

// A product path, resolved under the root before use.
constexpr const char* kAgentInfo =
    "/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/Contents/Info.plist";

void writePlist(const std::string& path, const PropertyValue& value) {
  // writeFile returns an error value that is set only on failure.
  if (platform::PropertyList::writeFile(path, value, platform::PropertyList::Format::Xml, 0644)) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace

InstalledProduct::InstalledProduct(std::string root) : root_(std::move(root)) {}

void InstalledProduct::pointAt(const ServiceAddresses& addresses, SavedFiles& saved) const {
  rewriteAgentInfo(addresses, saved);
  writeCollectorSettings(addresses, saved);
}

void InstalledProduct::handOver(const std::string& path) const {
  struct stat owner {};
  // Does nothing unless running as root and the root folder can be stat'ed; lchown changes a link
  // itself rather than its target.
  if (::geteuid() != 0 || ::stat(root_.c_str(), &owner) != 0) return;
  if (::lchown(path.c_str(), owner.st_uid, owner.st_gid) != 0) {
    throw std::runtime_error("cannot hand over " + path);
  }
}

void InstalledProduct::rewriteAgentInfo(const ServiceAddresses& addresses,
                                        SavedFiles& saved) const {
  const std::string path = resolve(kAgentInfo);
  const auto info = platform::PropertyList::readFile(path);
  if (!info || !info->asDictionary()) throw std::runtime_error("no agent bundle at " + path);
  // A copy of the whole dictionary, so keys not set here are written back unchanged.
  PropertyValue::Dictionary values = *info->asDictionary();
  values["RemoteConfigurationURL"] = addresses.remoteConfiguration;
  values["CaptiveDetectionURL"] = addresses.captivePortal;
  values["PingHostName"] = addresses.pingHost;
  PropertyValue::Dictionary messaging;
  // Keeps the existing YPM entries and replaces only URL; without a YPM dictionary, a new one
  // holds just URL.
  if (const auto* ypm = info->find("YPM"); ypm && ypm->asDictionary()) {
    messaging = *ypm->asDictionary();
  }
  messaging["URL"] = addresses.messaging;
  values["YPM"] = std::move(messaging);
  saved.save(path);
  writePlist(path, PropertyValue(std::move(values)));
  handOver(path);
}

void InstalledProduct::writeCollectorSettings(const ServiceAddresses& addresses,
                                              SavedFiles& saved) const {
  const std::string path = resolve(pemmit::Deployment::kCollectorSettingsPath);
  const auto folder = std::filesystem::path(path).parent_path();
  // The folder is saved before it may be created, so it can be put back as it was; only the file
  // is handed over.
  saved.save(folder.string());
  std::filesystem::create_directories(folder);
  saved.save(path);
  // The whole file is replaced with exactly these two keys.
  writePlist(path, PropertyValue(PropertyValue::Dictionary{
                       {"CollectorURL", addresses.collector},
                       {"CollectorCertificateFile", addresses.collectorCertificate}}));
  handOver(path);
}

}  // namespace outside
