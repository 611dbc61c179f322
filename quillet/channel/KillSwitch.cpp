/*
 * Keeps a local copy of the daemon's three kill-switch flags in step with the service proxy. Each
 * setter first writes the flags it changes, then sends the request. On the reply it either stores
 * the confirmed values, or it puts back the values read before the send and asks the daemon again
 * through state(). Every service callback holds only a weak reference, so a reply that arrives
 * after the object is gone still reaches its completion but changes no flags.
 */
#include "quillet/channel/KillSwitch.h"

#include <utility>

#include "platform/runtime/Logger.h"
#include "quillet/channel/ErrorDescription.h"

namespace quillet {
namespace {

// Operation names handed to the logger, so entries from the two setters can be told apart.
constexpr const char* kSetOperation = "set(enabled:active:allowAccessToLocalNetworks:completion:)";
constexpr const char* kSetActiveOperation = "set(active:completion:)";

const char* text(bool value) { return value ? "true" : "false"; }

// This uses the helper's own __FILE__ and __LINE__, so every entry shares one location and only
// the operation string separates them.
void writeLog(platform::LogLevel level, const char* operation, const std::string& message) {
  platform::Logger::global()->write(level, operation, __FILE__, __LINE__, message);
}

}  // namespace

std::shared_ptr<KillSwitch> KillSwitch::create(
    std::shared_ptr<ServiceProxyProtocol> service,
    const std::shared_ptr<platform::DispatchQueue>& mainQueue) {
  // Plain new is used because the constructor is protected; weak_from_this() only works once the
  // object is owned by a shared_ptr.
  std::shared_ptr<KillSwitch> killSwitch(new KillSwitch(std::move(service)));
  // The first state read is queued rather than run here. The block holds only a weak reference, so
  // an instance released before the queue turns sends nothing.
  mainQueue->async([weak = std::weak_ptr<KillSwitch>(killSwitch)] {
    if (auto self = weak.lock()) self->state(nullptr);
  });
  return killSwitch;
}

KillSwitch::KillSwitch(std::shared_ptr<ServiceProxyProtocol> service)
    : service_(std::move(service)) {}

void KillSwitch::store(bool enabled, bool active, bool allowAccessToLocalNetworks) {
  setEnabled(enabled);
  setActive(active);
  setAllowAccessToLocalNetworks(allowAccessToLocalNetworks);
}

void KillSwitch::state(StateCompletion completion) {
  std::weak_ptr<KillSwitch> weak = weak_from_this();
  service_->killSwitchWithCompletionHandler(
      [weak, completion = std::move(completion)](bool enabled, bool active, bool allowLocal,
                                                 const platform::OptionalError& error) {
        // Flags change only on a reply without error. The store runs before the completion, so the
        // completion already sees the new values.
        if (auto self = weak.lock(); self && !error) self->store(enabled, active, allowLocal);
        if (completion) completion(enabled, active, allowLocal, error);
      });
}

void KillSwitch::setWithEnabled(bool enabled, bool active, bool allowAccessToLocalNetworks,
                                Completion completion) {
  // Active is sent as enabled && active: enabled=false with active=true sends, and shows,
  // active=false.
  const bool combinedActive = enabled && active;
  // These are read before the optimistic writes so an error can restore them.
  // allowAccessToLocalNetworks is not written until the daemon confirms, so it has nothing to
  // restore.
  const bool previousEnabled = this->enabled();
  const bool previousActive = this->active();
  setEnabled(enabled);
  setActive(combinedActive);

  std::weak_ptr<KillSwitch> weak = weak_from_this();
  service_->setKillSwitch(
      enabled, combinedActive, allowAccessToLocalNetworks,
      [=, completion = std::move(completion)](const platform::OptionalError& error) {
        const auto self = weak.lock();
        if (error) {
          // The log shows the requested active flag, not the combined one that was sent.
          writeLog(platform::LogLevel::Error, kSetOperation,
                   std::string("Failed to set Kill Switch [") + text(enabled) + ", " +
                       text(active) + ", " + text(allowAccessToLocalNetworks) + ", " +
                       errorDescription(*error) + "]");
          if (self) {
            self->setEnabled(previousEnabled);
            self->setActive(previousActive);
            // Re-reading replaces the restored values with whatever the daemon now holds.
            self->state(nullptr);
          }
        } else if (self) {
          self->store(enabled, combinedActive, allowAccessToLocalNetworks);
        }
        if (completion) completion(error);
      });
}

void KillSwitch::setWithActive(bool active, Completion completion) {
  const bool previousActive = this->active();
  setActive(active);

  std::weak_ptr<KillSwitch> weak = weak_from_this();
  service_->setKillSwitchActive(
      active, [=, completion = std::move(completion)](const platform::OptionalError& error) {
        const auto self = weak.lock();
        // This is logged for every reply, failed ones too, ahead of the error entry.
        writeLog(platform::LogLevel::Info, kSetActiveOperation,
                 std::string("Kill Switch ") + (active ? "active" : "inactive"));
        if (error) {
          writeLog(platform::LogLevel::Error, kSetActiveOperation,
                   std::string("Failed to (de)activate Kill Switch [") + text(active) + ", " +
                       errorDescription(*error) + "]");
          if (self) {
            self->setActive(previousActive);
            self->state(nullptr);
          }
        } else if (self) {
          self->setActive(active);
        }
        if (completion) completion(error);
      });
}

void KillSwitch::updateAnchorWithCompletion(Completion completion) {
  service_->updateKillSwitchAnchorWithCompletionHandler(std::move(completion));
}

void KillSwitch::updateRemoteServicesWithCompletion(Completion completion) {
  service_->updateKillSwitchRemoteServicesWithCompletionHandler(std::move(completion));
}

}  // namespace quillet
