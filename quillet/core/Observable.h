#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quillet {

// A value that tells its observers of every assignment. The producer that owns it
// alone assigns; consumers register blocks and get tokens back.
//
// Every assignment, of an equal value too, calls each registered block with (new
// value, old value), synchronously on the assigning thread, in registration order. A
// pass calls the registrations as they stood when it began: blocks may register,
// remove and assign from inside a pass, which takes effect from the next assignment
// (an assignment from a block starts a nested pass at once). The registration list
// and the value are guarded only while they are read or changed, never while blocks
// run. Observers that must not keep their owner alive capture it weakly.
template <typename Value>
class Observable {
 public:
  using Block = std::function<void(const Value& newValue, const Value& oldValue)>;

  // A registration; compared by identity only, so two tokens made from one block are
  // two registrations.
  class Observation {
   public:
    explicit Observation(Block block) : block_(std::move(block)) {}
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

   private:
    friend class Observable;
    const Block block_;
  };

  // None of the constructors announces the initial value.
  explicit Observable(Value value) : value_(std::move(value)) {}
  Observable(Value value, Block observer) : value_(std::move(value)) {
    observe(std::move(observer));
  }
  Observable(Value value, std::vector<Block> observers) : value_(std::move(value)) {
    for (Block& observer : observers) observe(std::move(observer));
  }
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  // Registers `block` at the end. Keep the token only to remove the block later.
  std::shared_ptr<Observation> observe(Block block) {
    auto observation = std::make_shared<Observation>(std::move(block));
    std::lock_guard lock(mutex_);
    observations_.push_back(observation);
    return observation;
  }

  // Removes that registration; an unknown or already removed token changes nothing.
  void removeObservation(const std::shared_ptr<Observation>& observation) {
    std::vector<std::shared_ptr<Observation>> removed;
    std::lock_guard lock(mutex_);
    const auto kept =
        std::stable_partition(observations_.begin(), observations_.end(),
                              [&](const auto& entry) { return entry != observation; });
    removed.assign(std::make_move_iterator(kept), std::make_move_iterator(observations_.end()));
    observations_.erase(kept, observations_.end());
  }

  Value value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Stores `newValue`, then notifies every observer with (new value, old value).
  void setValue(Value newValue) {
    std::vector<std::shared_ptr<Observation>> pass;
    Value oldValue = [&] {
      std::lock_guard lock(mutex_);
      Value previous = std::exchange(value_, newValue);
      pass = observations_;
      return previous;
    }();
    for (const auto& observation : pass) observation->block_(newValue, oldValue);
  }

 private:
  mutable std::mutex mutex_;
  Value value_;
  std::vector<std::shared_ptr<Observation>> observations_;
};

}  // namespace quillet
