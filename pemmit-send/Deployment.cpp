#include "pemmit-send/Deployment.h"

// The build passes the collectors' addresses (deployment settings); these stand in
// when it does not.
#ifndef PEMMIT_PRODUCTION_COLLECTOR_URL
#define PEMMIT_PRODUCTION_COLLECTOR_URL "https://pemmit-receiver.korvel.invalid/receive3"
#endif
#ifndef PEMMIT_STAGING_COLLECTOR_URL
#define PEMMIT_STAGING_COLLECTOR_URL "https://pemmit-receiver-staging.korvel.invalid/receive3"
#endif

namespace pemmit {

Deployment Deployment::installed() {
  return Deployment{PEMMIT_PRODUCTION_COLLECTOR_URL, PEMMIT_STAGING_COLLECTOR_URL, "",
                    platform::Clock::system(), platform::HostFacts::system()};
}

}  // namespace pemmit
