#include "pemmit-send/Deployment.h"

#include <optional>

#include "platform/runtime/Paths.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/ReadFile.h"

// The build passes the collectors' addresses (deployment settings); these stand in
// when it does not.
#ifndef PEMMIT_PRODUCTION_COLLECTOR_URL
#define PEMMIT_PRODUCTION_COLLECTOR_URL "https://pemmit-receiver.korvel.invalid/receive3"
#endif
#ifndef PEMMIT_STAGING_COLLECTOR_URL
#define PEMMIT_STAGING_COLLECTOR_URL "https://pemmit-receiver-staging.korvel.invalid/receive3"
#endif

namespace pemmit {
namespace {

constexpr std::size_t kMaxSettingsBytes = 16 * 1024;

std::optional<std::string> stringAt(const platform::PropertyValue& settings, const char* key) {
  const platform::PropertyValue* value = settings.find(key);
  if (!value || !value->asString() || value->asString()->empty()) return std::nullopt;
  return *value->asString();
}

// Applies the installation's collector settings; a missing, unreadable or unusable file
// leaves the built-in collectors. Events only ever leave over https.
void applyCollectorSettings(Deployment& deployment) {
  std::string bytes;
  if (platform::readRegularFile(platform::paths::resolve(Deployment::kCollectorSettingsPath),
                                kMaxSettingsBytes, bytes)) {
    return;
  }
  const auto settings = platform::PropertyList::parse(bytes);
  if (!settings) return;
  const auto url = stringAt(*settings, "CollectorURL");
  if (!url || !url->starts_with("https://")) return;
  deployment.productionUrl = *url;
  deployment.stagingUrl = *url;
  if (const auto certificate = stringAt(*settings, "CollectorCertificateFile")) {
    deployment.caFile = platform::paths::resolve(*certificate);
  }
}

}  // namespace

Deployment Deployment::installed() {
  Deployment deployment{PEMMIT_PRODUCTION_COLLECTOR_URL, PEMMIT_STAGING_COLLECTOR_URL, "",
                        platform::Clock::system(), platform::HostFacts::system()};
  applyCollectorSettings(deployment);
  return deployment;
}

}  // namespace pemmit
