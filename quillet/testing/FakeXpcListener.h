#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/XpcListener.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording XPC listener. Deliveries run, where the fake answers, on
// `connectedProxy` when the test gave one (a FakeHelperAppNotification, usually), and
// are dropped otherwise, as with no main application connected; a delivery to an audience
// reaches it only when it was accepted as one of that audience
// (`connectedProxyAcceptedAs`). Records every call in `recorder`;
// completions wait for the test (see ScriptedCompletion) and are answered on the queue given at
// construction, else on the answering thread.
class FakeXpcListener final : public XpcListener {
 public:
  explicit FakeXpcListener(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void resume() override;
  bool mainAppInForegroundModeConnected() const override;
  bool mainAppInBackgroundModeConnected() const override;
  Audience audience() const override;
  void notify(Delivery delivery) override;
  void notify(Delivery delivery, DeliveryErrorHandler errorHandler) override;
  void notify(const Audience& audience, Delivery delivery) override;
  void notifyWithPid(std::int32_t pid, Delivery delivery) override;
  void launchMainAppAndNotify(Delivery delivery) override;
  void notifyBackgroundMode(Delivery delivery) override;
  void notifyError(const platform::Error& error) override;
  void notifyError(const platform::Error& error,
                   const std::optional<platform::PropertyValue::Dictionary>& status) override;
  void notifyYpm(const std::string& url, bool nag, bool keepAppOpenedOnError,
                 CloseWindowHandler closeWindowHandler) override;
  void waitForNotifications() override;
  bool waitForNotificationsWithTimeout(double seconds) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<DeliveryErrorHandler> notifyErrorHandler{recorder};
  ScriptedCompletion<CloseWindowHandler> notifyYpmCloseWindowHandler{recorder};
  // What the getters answer.
  bool mainAppInForegroundModeConnectedValue{};
  bool mainAppInBackgroundModeConnectedValue{};
  bool waitForNotificationsWithTimeoutValue = true;
  // How many connections audience() says were accepted.
  std::uint64_t acceptedConnectionsValue{};
  // Where deliveries go; none drops them.
  std::shared_ptr<HelperAppNotification> connectedProxy;
  // When `connectedProxy` was accepted: 0 is before every audience.
  std::uint64_t connectedProxyAcceptedAs{};
};

}  // namespace quillet::testing
