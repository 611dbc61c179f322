#pragma once

#include <functional>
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
// change is stored before it is published, so observers find the settings current, and
// what is published and answered is what the settings hold: a network the settings
// refuse is left out (and logged), never the others with it. An addition starts from
// what the settings hold when it is stored, so that a change the settings held and
// later refused (it no longer fitted beside another process's values) is neither
// answered any more nor sent again with the next one.
//
// Callers on several threads (the XPC queue, the main thread) change the set: the changes
// are stored and published after the lock's release in the order they were made, so no
// change is lost and the last published value is the current one; while changes are
// under way, what they are expected to store is answered.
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

  // What a change stores, decided when its turn comes.
  using Change = std::function<std::set<std::string>()>;
  // With the lock held: answers `expected` until the change is stored, and queues it.
  void changeLocked(std::set<std::string> expected, Change change);

  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::shared_ptr<platform::Logger> logger_;
  mutable std::mutex lock_;
  // Guarded by the lock: what the changes under way are expected to store, and how many
  // are under way.
  std::set<std::string> current_;
  int changesUnderWay_ = 0;
  OrderedCalls publications_;
  Observable<std::set<std::string>> ssids_;
};

}  // namespace quillet::network
