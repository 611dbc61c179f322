/*
 * Stands in for the events counter in tests. Each makeSessionEvent call is recorded first. It is
 * then answered, through the recorder built on the given queue, with a copy of the scripted event
 * stamped with a running id.
 */
#include "quillet/testing/FakeEventsCounter.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

using platform::PropertyValue;

FakeEventsCounter::FakeEventsCounter(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

void FakeEventsCounter::setEvent(PropertyValue::Dictionary event) {
  std::lock_guard lock(mutex_);
  event_ = std::move(event);
}

void FakeEventsCounter::makeSessionEvent(platform::OptionalError error,
                                         std::shared_ptr<const HLCLocation> location,
                                         std::int64_t connectionCounter,
                                         std::optional<std::string> connectionState,
                                         Completion completion,
                                         std::shared_ptr<VpnConnection> vpnConnection) {
  recorder.record("makeSessionEvent",
                  {recordedValue(error), recordedValue(location), connectionCounter,
                   recordedValue(connectionState), recordedPresence(vpnConnection)});
  PropertyValue::Dictionary event;
  {
    std::lock_guard lock(mutex_);
    event = event_;
    // The id advances on every call, even when no completion is given. try_emplace keeps a
    // scripted "eventId": with none set, calls get 1, 2, 3; with 7 set, every call gets 7 while
    // the counter still climbs.
    ++lastEventId_;
    event.try_emplace("eventId", lastEventId_);
  }
  if (!completion) return;
  recorder.answer(
      [completion = std::move(completion), event = std::move(event)] { completion(event); });
}

}  // namespace quillet::testing
