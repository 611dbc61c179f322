#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/PropertyValue.h"

namespace platform {

struct Notification {
  std::string name;
  PropertyValue::Dictionary userInfo;
};

// Delivers named notifications within the process. An observer's block runs on the
// posting thread, inside post(), unless the observer named a queue; then it runs
// there, later. Observers are called in the order they registered.
class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  // Keeps an observer registered while it lives: destroying it (or calling cancel())
  // removes the observer, and posts that have not reached it yet skip it.
  class Registration {
   public:
    Registration() = default;
    ~Registration() { cancel(); }
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    void cancel();
    bool active() const { return id_ != 0; }

   private:
    friend class NotificationCenter;
    struct Entries;
    Registration(std::weak_ptr<Entries> entries, std::uint64_t id)
        : entries_(std::move(entries)), id_(id) {}

    std::weak_ptr<Entries> entries_;
    std::uint64_t id_ = 0;
  };

  // The workspace's notifications: the machine is about to sleep, or has woken.
  // Nothing on this host announces them by itself: whatever watches power state (or a
  // test) posts them on workspaceCenter().
  static constexpr const char* kWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
  static constexpr const char* kWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

  NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process's default centre and the workspace's centre.
  static NotificationCenter& defaultCenter();
  static NotificationCenter& workspaceCenter();

  // Observes notifications named `name` (every notification when `name` is empty).
  [[nodiscard]] Registration addObserver(std::string name, Block block,
                                         std::shared_ptr<DispatchQueue> queue = nullptr);
  void post(const Notification& notification);
  void post(std::string name, PropertyValue::Dictionary userInfo = {});

 private:
  std::shared_ptr<Registration::Entries> entries_;
};

}  // namespace platform
