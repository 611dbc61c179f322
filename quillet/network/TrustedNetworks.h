#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/runtime/Logger.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/TrustedNetworks.h"
#include "quillet/core/Observable.h"
#include "quillet/core/OrderedCalls.h"

namespace quillet::network {

// The trusted Wi-Fi networks, kept under "trustedNetworks" in the suite settings. Each
// assignment is stored before it is published, so observers find the settings current,
// and what is published and answered is what the settings hold: a network the settings
// refuse is left out (and logged), never the others with it.
//
// Callers on several threads (the XPC queue, the main thread) change the set: each change
// is made whole under the lock, and the assignments are published after its release in
// the order the changes were made, so no change is lost and the last published value is
// the current one.
class TrustedNetworks final : public quillet::TrustedNetworks {
 public:
  TrustedNetworks(std::shared_ptr<platform::UserDefaults> defaults,
                  std::shared_ptr<platform::Logger> logger);

  std::set<std::string> get() const override;
  void add(const std::set<std::string>& ssids) override;
  void set(const std::set<std::string>& ssids) override;
  Observable<std::set<std::string>>& ssids() override { return ssids_; }

 private:
  // Moves the list of the earlier settings layout over, then reads the stored set.
  static std::set<std::string> loadMigrating(platform::UserDefaults& defaults,
                                             platform::Logger& logger);
  // Stores `ssids`, leaving out each network the settings refuse; answers what is stored.
  static std::set<std::string> store(platform::UserDefaults& defaults, platform::Logger& logger,
                                     const std::set<std::string>& ssids);

  // With the lock held: makes `value` current and queues its assignment.
  void assignLocked(std::set<std::string> value);

  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::shared_ptr<platform::Logger> logger_;
  mutable std::mutex lock_;
  std::set<std::string> current_;  // guarded by the lock
  OrderedCalls publications_;
  Observable<std::set<std::string>> ssids_;
};

}  // namespace quillet::network
