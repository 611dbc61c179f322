/*
 * Turns a Description into name and value pairs for the request query. Each set field becomes one
 * pair named after its member, in declaration order, with integers written as decimal text. Unset
 * fields produce no pair.
 */
#include "platform/frameworks/Herrik2/Description.h"

namespace platform::herrik2 {
namespace {

// The overload is chosen by the member's type: text fields are copied as they are, and the int64
// overload below formats numbers with std::to_string.
void add(std::vector<std::pair<std::string, std::string>>& fields, const char* name,
         const std::optional<std::string>& value) {
  if (value) fields.emplace_back(name, *value);
}

void add(std::vector<std::pair<std::string, std::string>>& fields, const char* name,
         const std::optional<std::int64_t>& value) {
  if (value) fields.emplace_back(name, std::to_string(*value));
}

}  // namespace

// The order of these calls sets the order of the query parameters; in the test, product=42 comes
// before platform=OSX, which comes before uuid.
std::vector<std::pair<std::string, std::string>> Description::fields() const {
  std::vector<std::pair<std::string, std::string>> fields;
  add(fields, "product", product);
  add(fields, "applicationId", applicationId);
  add(fields, "applicationGuid", applicationGuid);
  add(fields, "hardwareGuid", hardwareGuid);
  add(fields, "platform", platform);
  add(fields, "uuid", uuid);
  add(fields, "installationAge", installationAge);
  add(fields, "halcyraInstallationSource", halcyraInstallationSource);
  add(fields, "programLanguageIsoCode", programLanguageIsoCode);
  add(fields, "osregionalSettings", osregionalSettings);
  add(fields, "marketingVersion", marketingVersion);
  add(fields, "productVersionPrimary", productVersionPrimary);
  add(fields, "productVersionSecondary", productVersionSecondary);
  add(fields, "productVersionUpdate", productVersionUpdate);
  add(fields, "productBuildNumber", productBuildNumber);
  add(fields, "internalVersion", internalVersion);
  add(fields, "mobileOsversion", mobileOsversion);
  add(fields, "korvelAccountEmail", korvelAccountEmail);
  add(fields, "halcyraVpnName", halcyraVpnName);
  return fields;
}

}  // namespace platform::herrik2
