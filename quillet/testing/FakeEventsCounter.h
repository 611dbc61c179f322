#pragma once

#include <memory>
#include <mutex>

#include "quillet/contracts/EventsCounter.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Records each request and answers with the scripted event, whose "eventId" counts from 1 unless
// the script sets one.
class FakeEventsCounter : public EventsCounter {
 public:
  explicit FakeEventsCounter(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void setEvent(platform::PropertyValue::Dictionary event);

  void makeSessionEvent(platform::OptionalError error, std::shared_ptr<const HLCLocation> location,
                        std::int64_t connectionCounter, std::optional<std::string> connectionState,
                        Completion completion,
                        std::shared_ptr<VpnConnection> vpnConnection) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  std::mutex mutex_;
  platform::PropertyValue::Dictionary event_;
  std::int64_t lastEventId_ = 0;
};

}  // namespace quillet::testing
