#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::xpc {

// The connections one listener has open, up to a limit: each holds a slot for as long
// as its socket and thread exist, and the slot returns when it is destroyed.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  // Move-only; an empty slot holds nothing.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    friend class ConnectionSlots;
    explicit Slot(std::shared_ptr<ConnectionSlots> owner) : owner_(std::move(owner)) {}
    void release();

    std::shared_ptr<ConnectionSlots> owner_;
  };

  // `onFree`, when given, is called (from the thread that gives a slot back, without
  // the lock) when a slot comes back after take() found none: whoever waits for one may
  // try again.
  static std::shared_ptr<ConnectionSlots> create(std::size_t limit,
                                                 std::function<void()> onFree = {});

  // A slot, or nothing when all are taken; from any thread.
  std::optional<Slot> take();
  std::size_t taken() const;
  std::size_t limit() const { return limit_; }

 private:
  ConnectionSlots(std::size_t limit, std::function<void()> onFree)
      : limit_(limit), onFree_(std::move(onFree)) {}
  void giveBack();

  const std::size_t limit_;
  const std::function<void()> onFree_;
  mutable std::mutex mutex_;
  std::size_t taken_ = 0;  // guarded by mutex_
  bool wanted_ = false;    // guarded by mutex_; a take() found none since the last free
};

}  // namespace platform::xpc
