#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/netconfig/FolderWatcher.h"
#include "platform/netconfig/Preferences.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/PropertyValue.h"

namespace platform::netconfig::testing {

// Commits and applies preferences holding exactly these service identifiers.
inline void putInForce(const std::vector<std::string>& serviceIds) {
  PropertyValue::Dictionary services;
  for (const auto& id : serviceIds) {
    services.emplace(id, PropertyValue::Dictionary{{"UserDefinedName", "name of " + id}});
  }
  auto preferences = Preferences::create("test");
  preferences->setValue("NetworkServices", std::move(services));
  preferences->commit();
  preferences->apply();
}

// Collects values that arrive on other threads and waits for them with a generous
// deadline: these are real file-system events, not timers.
template <typename T>
class Arrivals {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    arrived_.notify_all();
  }
  // The values once there are at least `count` (or what arrived by the deadline).
  std::vector<T> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return values_.size() >= count; });
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<T> values_;
};

// Runs what is queued on a driven `queue` until `done` holds (watchers hand news over on
// their own threads); returns how many blocks ran.
inline std::size_t drainUntil(DispatchQueue& queue, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t ran = 0;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    ran += queue.drain();
    std::this_thread::yield();
  }
  return ran;
}

// Another member of the group renaming a shared file away and back in a loop, then
// writing it for the last time. Returns once a watcher of the folder has had all of it:
// the folder's news come in order, so a watcher under test has had the burst too, near
// enough.
class RenameBurst {
 public:
  explicit RenameBurst(std::filesystem::path file) : file_(std::move(file)) {
    auto watcher = FolderWatcher::create({file_.parent_path().string()},
                                         [this](const std::string&, const std::string& name) {
                                           if (name.starts_with("burst.end")) endsSeen_.add(name);
                                         });
    EXPECT_TRUE(watcher);
    if (watcher) endWatcher_ = watcher.take();
  }

  void run(int renames, const std::function<void()>& writeLast) {
    const std::filesystem::path aside = file_.string() + ".aside";
    for (int i = 0; i < renames; ++i) {
      std::filesystem::rename(file_, aside);
      std::filesystem::rename(aside, file_);
    }
    writeLast();
    // A folder, as its making is one piece of news.
    std::filesystem::create_directory(file_.parent_path() /
                                      ("burst.end." + std::to_string(++bursts_)));
    ASSERT_EQ(endsSeen_.waitFor(bursts_).size(), static_cast<std::size_t>(bursts_));
  }

 private:
  const std::filesystem::path file_;
  Arrivals<std::string> endsSeen_;
  std::unique_ptr<FolderWatcher> endWatcher_;
  int bursts_ = 0;
};

}  // namespace platform::netconfig::testing
