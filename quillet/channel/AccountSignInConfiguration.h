#pragma once

#include <map>
#include <string>

#include "platform/frameworks/AccountCore/AccountBrand.h"
#include "platform/frameworks/AccountCore/AccountEnvironment.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet {

// The sign-in's settings from the agent's bundle information: the dictionary "Account"
// with "AccountBrand", "AccountHeaders" and "Environment".
struct AccountSignInConfiguration {
  static constexpr const char* kDictionaryKey = "Account";
  static constexpr const char* kBrandKey = "AccountBrand";
  static constexpr const char* kHeadersKey = "AccountHeaders";
  static constexpr const char* kEnvironmentKey = "Environment";

  // Which registration server the account manager's message client talks to.
  enum class RegistrationServer { production, test };

  platform::accountcore::AccountBrand brand;
  std::map<std::string, std::string> headers;
  platform::accountcore::AccountEnvironment environment;
  RegistrationServer registrationServer;

  // Ends the process when the dictionary is missing, the brand is not 1, 2 or 3, or the
  // headers are not a dictionary of texts. "Test" selects the test service and server,
  // "Stage" the staging service on the production server, anything else production.
  static AccountSignInConfiguration fromInfoDictionary(
      const platform::PropertyValue::Dictionary& info);
};

}  // namespace quillet
