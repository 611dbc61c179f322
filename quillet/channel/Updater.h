#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/Logger.h"
#include "quillet/channel/ServiceProxyProtocol.h"
#include "quillet/contracts/UpdaterProtocol.h"
#include "quillet/core/Observable.h"

namespace quillet {

// The agent's view of the update channel: whether the user follows the beta channel.
// The setting lives with the daemon; `betaChannel` holds the last value the daemon
// reported or accepted, and is assigned on the service's reply queue.
class Updater : public UpdaterProtocol, public std::enable_shared_from_this<Updater> {
 public:
  // Starts false and asks the daemon for the channel at once.
  static std::shared_ptr<Updater> create(std::shared_ptr<ServiceProxyProtocol> service,
                                         std::shared_ptr<platform::Logger> logger);
  ~Updater() override = default;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  Observable<bool>& betaChannel() override { return betaChannel_; }
  // The daemon client the channel is read from and written to.
  const std::shared_ptr<ServiceProxyProtocol>& service() const { return service_; }

  // Asks the daemon; the observable takes a differing answer. The completion (may be
  // empty) gets the reported flag and the error.
  void betaChannel(ChannelCompletion completion) override;
  // Switches the channel; on success the observable takes the value (observers hear
  // of it even when it is unchanged), on failure it is read again from the daemon.
  void setBetaChannelWithEnabled(bool enabled, Completion completion) override;

 protected:
  Updater(std::shared_ptr<ServiceProxyProtocol> service, std::shared_ptr<platform::Logger> logger);

 private:
  const std::shared_ptr<ServiceProxyProtocol> service_;
  const std::shared_ptr<platform::Logger> logger_;
  Observable<bool> betaChannel_{false};
};

}  // namespace quillet
