#pragma once

#include <memory>
#include <optional>

#include "platform/frameworks/Herrik2/Properties.h"
#include "platform/runtime/Clock.h"

namespace platform::herrik2 {

// Keeps the installation's remote configuration current. After each update it applies it
// posts kPropertiesUpdatedNotification on the default notification centre with
// kObjectKey set to kManagerObject in the user info.
class Manager {
 public:
  static constexpr const char* kPropertiesUpdatedNotification =
      "HerrikPropertiesUpdatedNotification";
  // Who posted an update notification.
  static constexpr const char* kObjectKey = "object";
  static constexpr const char* kManagerObject = "Herrik2.Manager";

  virtual ~Manager() = default;

  // Right after creation, the stored copy when there is one.
  virtual std::shared_ptr<const Properties> properties() const = 0;
  // When the next download is due; nothing before the first one.
  virtual std::optional<Clock::WallTime> nextDownload() const = 0;
  // Downloads only when a download is due and none is running.
  virtual void downloadPropertiesIfNeeded() = 0;
};

}  // namespace platform::herrik2
