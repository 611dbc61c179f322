/*
 * Mirrors the daemon's beta-channel flag in an observable. Reads and writes go through the
 * service, and each reply holds the updater only weakly, so a reply that arrives after the updater
 * is gone still runs the caller's completion but changes nothing else.
 */
#include "quillet/channel/Updater.h"

#include <utility>

#include "quillet/channel/ErrorDescription.h"

namespace quillet {

std::shared_ptr<Updater> Updater::create(std::shared_ptr<ServiceProxyProtocol> service,
                                         std::shared_ptr<platform::Logger> logger) {
  std::shared_ptr<Updater> updater(new Updater(std::move(service), std::move(logger)));
  // The first read is started after construction, because weak_from_this needs the shared_ptr made
  // above.
  updater->betaChannel(nullptr);
  return updater;
}

Updater::Updater(std::shared_ptr<ServiceProxyProtocol> service,
                 std::shared_ptr<platform::Logger> logger)
    : service_(std::move(service)), logger_(std::move(logger)) {}

void Updater::betaChannel(ChannelCompletion completion) {
  std::weak_ptr<Updater> weak = weak_from_this();
  service_->betaChannelWithCompletionHandler(
      [weak, completion = std::move(completion)](bool enabled,
                                                 const platform::OptionalError& error) {
        if (auto self = weak.lock()) {
          if (error) {
            self->logger_->write(platform::LogLevel::Error, "betaChannel", __FILE__, __LINE__,
                                 "Failed to obtaint update channel: " + errorDescription(*error));
          } else if (self->betaChannel_.value() != enabled) {
            self->betaChannel_.setValue(enabled);
          }
        }
        if (completion) completion(enabled, error);
      });
}

void Updater::setBetaChannelWithEnabled(bool enabled, Completion completion) {
  std::weak_ptr<Updater> weak = weak_from_this();
  service_->setBetaChannel(enabled, [weak, enabled, completion = std::move(completion)](
                                        const platform::OptionalError& error) {
    if (auto self = weak.lock()) {
      if (error) {
        // After a failed switch the value is read again from the daemon rather than assumed
        // unchanged.
        self->betaChannel(nullptr);
      } else {
        self->betaChannel_.setValue(enabled);
      }
    }
    if (completion) completion(error);
  });
}

}  // namespace quillet
