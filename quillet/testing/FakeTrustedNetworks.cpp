/*
 * Keeps trusted SSIDs in an observable set. add merges into it and set replaces it, and both
 * record first.
 */
#include "quillet/testing/FakeTrustedNetworks.h"

#include <utility>

#include "quillet/testing/RecordedValue.h"

namespace quillet::testing {

FakeTrustedNetworks::FakeTrustedNetworks(std::shared_ptr<platform::DispatchQueue> queue)
    : recorder(std::move(queue)) {}

std::set<std::string> FakeTrustedNetworks::get() const { return ssids_.value(); }

void FakeTrustedNetworks::add(const std::set<std::string>& ssids) {
  recorder.record("add", {recordedValue(ssids)});
  // The copy is merged and assigned once through setValue. Names already present stay single,
  // since it is a std::set.
  std::set<std::string> merged = ssids_.value();
  merged.insert(ssids.begin(), ssids.end());
  ssids_.setValue(std::move(merged));
}

void FakeTrustedNetworks::set(const std::set<std::string>& ssids) {
  recorder.record("set", {recordedValue(ssids)});
  ssids_.setValue(ssids);
}

Observable<std::set<std::string>>& FakeTrustedNetworks::ssids() { return ssids_; }

}  // namespace quillet::testing
