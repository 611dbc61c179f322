#pragma once

#include <atomic>
#include <memory>

#include "quillet/contracts/AccountSignInService.h"
#include "quillet/contracts/EventsCounter.h"

namespace quillet::telemetry {

// Builds the VPN status events for the main application, numbered from 1 in every
// process.
class EventsCounter final : public quillet::EventsCounter {
 public:
  explicit EventsCounter(std::shared_ptr<AccountSignInService> accountService);

  void makeSessionEvent(platform::OptionalError error, std::shared_ptr<const HLCLocation> location,
                        std::int64_t connectionCounter, std::optional<std::string> connectionState,
                        Completion completion,
                        std::shared_ptr<VpnConnection> vpnConnection) override;

 private:
  const std::shared_ptr<AccountSignInService> accountService_;
  std::atomic<std::int64_t> lastEvent_{0};
};

}  // namespace quillet::telemetry
