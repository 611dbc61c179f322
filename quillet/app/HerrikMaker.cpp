/*
 * Builds a telemetry::Herrik from the per-call HerrikArguments plus the Extras fixed at
 * construction, and hands it back as the app's Herrik. Services and configuration values are moved
 * out of the arguments. Extras members are copied from the const extras_, so the same maker can be
 * called again with the same account service, locale, queue, address and system version.
 */
#include "quillet/app/HerrikMaker.h"

#include <utility>

#include "quillet/telemetry/Herrik.h"

namespace quillet {
namespace {

// Maps the app's environment onto the platform's. Production, and any value outside the listed
// cases, falls through to the production return after the switch.
platform::herrik2::Environment managerEnvironment(HerrikEnvironment environment) {
  switch (environment) {
    case HerrikEnvironment::test:
      return platform::herrik2::Environment::test;
    case HerrikEnvironment::stage:
      return platform::herrik2::Environment::stage;
    case HerrikEnvironment::preview:
      return platform::herrik2::Environment::preview;
    case HerrikEnvironment::production:
      break;
  }
  return platform::herrik2::Environment::production;
}

}  // namespace

std::shared_ptr<Herrik> HerrikMaker::operator()(HerrikArguments arguments) const {
  telemetry::Herrik::Services services;
  services.pemmitClient = std::move(arguments.pemmitClient);
  services.client = std::move(arguments.httpClient);
  services.defaults = std::move(arguments.defaults);
  services.identity = std::move(arguments.identity);
  services.accountService = extras_.accountService;
  services.hlcManager = std::move(arguments.controller);
  services.webLocale = extras_.webLocale;
  services.logger = std::move(arguments.logger);
  services.mainQueue = extras_.mainQueue;
  services.storedConfigurationKnown = extras_.storedConfigurationKnown;
  // These are designated initializers, so the fields must stay in the declaration order of the
  // creation struct. The address and osVersion come from Extras; every other field comes from the
  // arguments.
  return telemetry::Herrik::create({.environment = managerEnvironment(arguments.environment),
                                    .productId = arguments.productId,
                                    .applicationId = std::move(arguments.mainAppBundleId),
                                    .marketingVersion = std::move(arguments.shortVersion),
                                    .installationTime = arguments.installTime,
                                    .build = std::move(arguments.build),
                                    .installationSource = std::move(arguments.installationKind),
                                    .address = extras_.address,
                                    .osVersion = extras_.osVersion},
                                   std::move(services));
}

}  // namespace quillet
