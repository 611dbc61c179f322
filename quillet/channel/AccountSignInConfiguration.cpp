/*
 * Builds the sign-in configuration from the bundle information dictionary. It calls
 * platform::fatal when a required part is missing or malformed. It reads the Account dictionary,
 * then a brand that must be an integer from 1 to 3, then a header dictionary whose values must all
 * be text. Last, an optional environment text chooses the service environment and the registration
 * server.
 */
#include "quillet/channel/AccountSignInConfiguration.h"

#include "platform/runtime/Fatal.h"

namespace quillet {

using platform::accountcore::AccountBrand;
using platform::accountcore::AccountEnvironment;

AccountSignInConfiguration AccountSignInConfiguration::fromInfoDictionary(
    const platform::PropertyValue::Dictionary& info) {
  const auto account = info.find(kDictionaryKey);
  const platform::PropertyValue::Dictionary* dictionary =
      account == info.end() ? nullptr : account->second.asDictionary();
  if (!dictionary) platform::fatal("Account configuration is missing from the bundle");

  const auto brandEntry = dictionary->find(kBrandKey);
  const std::optional<std::int64_t> brand =
      brandEntry == dictionary->end() ? std::nullopt : brandEntry->second.asInteger();
  // A missing key and a value asInteger gives nothing for are both fatal. So are values outside 1
  // to 3, such as 0 or 4.
  if (!brand || *brand < 1 || *brand > 3) {
    platform::fatal("Account configuration has no valid AccountBrand");
  }

  const auto headersEntry = dictionary->find(kHeadersKey);
  const platform::PropertyValue::Dictionary* headerValues =
      headersEntry == dictionary->end() ? nullptr : headersEntry->second.asDictionary();
  if (!headerValues) platform::fatal("Account configuration has no AccountHeaders");
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : *headerValues) {
    // Any single non-text header value ends the process, rather than being skipped.
    if (!value.asString()) platform::fatal("Account configuration has a header that is not text");
    headers.emplace(name, *value.asString());
  }

  const auto environmentEntry = dictionary->find(kEnvironmentKey);
  const std::string* environment =
      environmentEntry == dictionary->end() ? nullptr : environmentEntry->second.asString();
  // Both start as production; when the key is absent, or asString gives null, they stay so.
  AccountSignInConfiguration configuration{static_cast<AccountBrand>(*brand), std::move(headers),
                                           AccountEnvironment::production,
                                           RegistrationServer::production};
  // The comparison is exact, so "test" or "Staging" fall through to production.
  if (environment && *environment == "Test") {
    configuration.environment = AccountEnvironment::test;
    configuration.registrationServer = RegistrationServer::test;
  } else if (environment && *environment == "Stage") {
    configuration.environment = AccountEnvironment::staging;
  }
  return configuration;
}

}  // namespace quillet
