#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace quillet::network {

// The sources whose changes the connection rules follow; the raw value of each is its
// name.
enum class TrackedChangesSender {
  powerManagement,
  trustedNetworks,
  vpnSessionManagerConnected,
  vpnSessionManagerSystemDisconnect,
  wifiTracker,
};

std::string_view rawValue(TrackedChangesSender sender);

// The last known old and new value of each source. Flags are Booleans, network lists
// sets of names; a value that is missing, or of the other kind, reads as absent, so a
// missing value stays distinguishable from false and from an empty set.
class ChangeRecords {
 public:
  using Names = std::set<std::string>;
  using Value = std::variant<bool, Names>;

  struct Change {
    std::optional<Value> newValue;
    std::optional<Value> oldValue;
  };

  void set(TrackedChangesSender sender, Change change) { records_[sender] = std::move(change); }

  std::optional<bool> newFlag(TrackedChangesSender sender) const;
  std::optional<bool> oldFlag(TrackedChangesSender sender) const;
  std::optional<Names> newNames(TrackedChangesSender sender) const;
  std::optional<Names> oldNames(TrackedChangesSender sender) const;

  // Whether `newValue` repeats what is known: the recorded new value when it is of the
  // same kind, else `oldValue` (what the source reported as its previous value).
  bool repeats(TrackedChangesSender sender, const Value& newValue, const Value& oldValue) const;

  // Every record with a new value becomes {old: new, new: new}; so after a pass no
  // source shows a change until its next report.
  void rollForward();

 private:
  const Change* find(TrackedChangesSender sender) const;

  std::map<TrackedChangesSender, Change> records_;
};

}  // namespace quillet::network
