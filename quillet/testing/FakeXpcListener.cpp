/*
 * Records each listener call. For the delivery calls, it runs the delivery through the recorder
 * against `connectedProxy`, or drops it when no proxy is set. Getters answer from fields the test
 * sets. Handlers passed with notifications are held by scripted completions until the test
 * answers. Nothing here opens connections or actually waits.
 */
#include "quillet/testing/FakeXpcListener.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeXpcListener::FakeXpcListener(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeXpcListener::resume() { recorder.record("resume"); }

bool FakeXpcListener::mainAppInForegroundModeConnected() const {
  return mainAppInForegroundModeConnectedValue;
}

bool FakeXpcListener::mainAppInBackgroundModeConnected() const {
  return mainAppInBackgroundModeConnectedValue;
}

XpcListener::Audience FakeXpcListener::audience() const {
  // Built from acceptedConnectionsValue alone, so its count is whatever the test set.
  return Audience{acceptedConnectionsValue};
}

void FakeXpcListener::notify(Delivery delivery) {
  recorder.record("notify:");
  if (connectedProxy) {
    // The lambda holds its own copy of the shared proxy. The proxy therefore stays alive until the
    // recorder runs the delivery, even if the test clears `connectedProxy` first.
    recorder.answer([proxy = connectedProxy, delivery] { delivery(*proxy); });
  }
}

void FakeXpcListener::notify(Delivery delivery, DeliveryErrorHandler errorHandler) {
  recorder.record("notify:errorHandler:");
  if (connectedProxy) {
    recorder.answer([proxy = connectedProxy, delivery] { delivery(*proxy); });
  }
  // The error handler goes to the scripted completion whether or not a delivery ran.
  notifyErrorHandler.handle(std::move(errorHandler));
}

void FakeXpcListener::notify(const Audience& audience, Delivery delivery) {
  recorder.record("notify:audience:",
                  {recordedValue(static_cast<std::int64_t>(audience.acceptedConnections))});
  // A proxy accepted after the audience was counted misses it. With connectedProxyAcceptedAs 3, an
  // audience of 2 is skipped and one of 3 or more is delivered; the default 0 reaches every
  // audience.
  if (connectedProxy && connectedProxyAcceptedAs <= audience.acceptedConnections) {
    recorder.answer([proxy = connectedProxy, delivery] { delivery(*proxy); });
  }
}

void FakeXpcListener::notifyWithPid(std::int32_t pid, Delivery delivery) {
  recorder.record("notifyWithPid", {recordedValue(pid)});
  if (connectedProxy) {
    recorder.answer([proxy = connectedProxy, delivery] { delivery(*proxy); });
  }
}

void FakeXpcListener::launchMainAppAndNotify(Delivery delivery) {
  recorder.record("launchMainAppAndNotify");
  if (connectedProxy) {
    recorder.answer([proxy = connectedProxy, delivery] { delivery(*proxy); });
  }
}

void FakeXpcListener::notifyBackgroundMode(Delivery delivery) {
  recorder.record("notifyBackgroundMode");
  if (connectedProxy) {
    recorder.answer([proxy = connectedProxy, delivery] { delivery(*proxy); });
  }
}

void FakeXpcListener::notifyError(const platform::Error& error) {
  recorder.record("notifyError:", {recordedValue(error)});
}

void FakeXpcListener::notifyError(
    const platform::Error& error,
    const std::optional<platform::PropertyValue::Dictionary>& status) {
  recorder.record("notifyError:status:", {recordedValue(error), recordedValue(status)});
}

void FakeXpcListener::notifyYpm(const std::string& url, bool nag, bool keepAppOpenedOnError,
                                CloseWindowHandler closeWindowHandler) {
  recorder.record("notifyYpm",
                  {recordedValue(url), recordedValue(nag), recordedValue(keepAppOpenedOnError)});
  notifyYpmCloseWindowHandler.handle(std::move(closeWindowHandler));
}

void FakeXpcListener::waitForNotifications() { recorder.record("waitForNotifications"); }

bool FakeXpcListener::waitForNotificationsWithTimeout(double seconds) {
  recorder.record("waitForNotificationsWithTimeout", {recordedValue(seconds)});
  // Returns the scripted value at once without waiting; it is true by default.
  return waitForNotificationsWithTimeoutValue;
}

}  // namespace quillet::testing
