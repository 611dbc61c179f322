#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "quillet/contracts/HelperAppDelegate.h"

namespace quillet {

// The process's application delegate, handed over by the program's main before the
// composition root is built: the services that call back into the delegate receive it
// from there, since the delegate's launch handler builds them.
class HelperAppDelegateReference {
 public:
  static std::weak_ptr<HelperAppDelegate> get() {
    auto& slot = instance();
    std::lock_guard lock(slot.mutex);
    return slot.delegate;
  }

  static void set(std::weak_ptr<HelperAppDelegate> delegate) {
    auto& slot = instance();
    std::lock_guard lock(slot.mutex);
    slot.delegate = std::move(delegate);
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::weak_ptr<HelperAppDelegate> delegate;
  };

  static Slot& instance() {
    static Slot slot;
    return slot;
  }
};

}  // namespace quillet
