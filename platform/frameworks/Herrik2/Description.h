#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/PropertyValue.h"

namespace platform::herrik2 {

// What the remote-configuration service is told about the installation. Every field is
// optional; the service sees only those that are set.
struct Description {
  std::optional<std::int64_t> product;
  std::optional<std::string> applicationId;
  std::optional<std::string> applicationGuid;
  std::optional<std::string> hardwareGuid;
  std::optional<std::string> platform;
  std::optional<std::string> uuid;
  std::optional<std::int64_t> installationAge;
  std::optional<std::string> halcyraInstallationSource;
  std::optional<std::string> programLanguageIsoCode;
  std::optional<std::string> osregionalSettings;
  std::optional<std::string> marketingVersion;
  std::optional<std::int64_t> productVersionPrimary;
  std::optional<std::int64_t> productVersionSecondary;
  std::optional<std::int64_t> productVersionUpdate;
  std::optional<std::int64_t> productBuildNumber;
  std::optional<std::int64_t> internalVersion;
  std::optional<std::string> mobileOsversion;
  std::optional<std::string> korvelAccountEmail;
  std::optional<std::string> halcyraVpnName;

  // The set fields by name, numbers as decimal text.
  std::vector<std::pair<std::string, std::string>> fields() const;

  bool operator==(const Description&) const = default;
};

}  // namespace platform::herrik2
