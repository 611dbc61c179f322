/*
 * Reads and updates the record kept for each source. The typed getters look a source up and take a
 * bool or a name set out of the variant. They report absence when there is no record, no value, or
 * a value of the other kind. repeats() decides whether a report brings nothing new, and
 * rollForward() makes each new value the old one.
 */
#include "quillet/network/ChangeRecords.h"

namespace quillet::network {

namespace {

// Gives the value only when one is present and holds exactly the requested alternative; a Names
// held where bool is asked for gives nullopt, not false.
template <typename Kind>
std::optional<Kind> valueOf(const std::optional<ChangeRecords::Value>& value) {
  if (!value) return std::nullopt;
  if (const Kind* held = std::get_if<Kind>(&*value)) return *held;
  return std::nullopt;
}

}  // namespace

// Every enumerator returns its own name; a value outside the enum falls through the switch and
// gives an empty view.
std::string_view rawValue(TrackedChangesSender sender) {
  switch (sender) {
    case TrackedChangesSender::powerManagement:
      return "powerManagement";
    case TrackedChangesSender::trustedNetworks:
      return "trustedNetworks";
    case TrackedChangesSender::vpnSessionManagerConnected:
      return "vpnSessionManagerConnected";
    case TrackedChangesSender::vpnSessionManagerSystemDisconnect:
      return "vpnSessionManagerSystemDisconnect";
    case TrackedChangesSender::wifiTracker:
      return "wifiTracker";
  }
  return {};
}

const ChangeRecords::Change* ChangeRecords::find(TrackedChangesSender sender) const {
  const auto found = records_.find(sender);
  return found == records_.end() ? nullptr : &found->second;
}

std::optional<bool> ChangeRecords::newFlag(TrackedChangesSender sender) const {
  const Change* change = find(sender);
  return change ? valueOf<bool>(change->newValue) : std::nullopt;
}

std::optional<bool> ChangeRecords::oldFlag(TrackedChangesSender sender) const {
  const Change* change = find(sender);
  return change ? valueOf<bool>(change->oldValue) : std::nullopt;
}

std::optional<ChangeRecords::Names> ChangeRecords::newNames(TrackedChangesSender sender) const {
  const Change* change = find(sender);
  return change ? valueOf<Names>(change->newValue) : std::nullopt;
}

std::optional<ChangeRecords::Names> ChangeRecords::oldNames(TrackedChangesSender sender) const {
  const Change* change = find(sender);
  return change ? valueOf<Names>(change->oldValue) : std::nullopt;
}

// With a recorded new value of the same kind, it compares against that value: recorded true with a
// report of new true gives true. With no record, or a recorded set against a reported bool, it
// compares with the reported old value: new false and old false give true, new true and old false
// give false.
bool ChangeRecords::repeats(TrackedChangesSender sender, const Value& newValue,
                            const Value& oldValue) const {
  const Change* change = find(sender);
  if (change && change->newValue && change->newValue->index() == newValue.index()) {
    return *change->newValue == newValue;
  }
  return oldValue == newValue;
}

// Records without a new value keep their old value as it was.
void ChangeRecords::rollForward() {
  for (auto& [sender, change] : records_) {
    if (change.newValue) change.oldValue = change.newValue;
  }
}

}  // namespace quillet::network
