/*
 * Serves a whole configuration that the test replaces at once, together with A/B tests and a
 * summary, all guarded by one mutex. Only setAbTests and eraseCache record calls.
 */
#include "quillet/testing/FakeHerrik.h"

#include <string>
#include <utility>

namespace quillet::testing {

using platform::PropertyValue;

void FakeHerrik::setProperties(std::optional<PropertyValue::Dictionary> properties) {
  std::lock_guard lock(mutex_);
  properties_ = std::move(properties);
}

std::optional<PropertyValue::Dictionary> FakeHerrik::commonSection() const {
  std::lock_guard lock(mutex_);
  if (!properties_) return std::nullopt;
  const auto found = properties_->find("Common");
  // Common must be present and must hold a dictionary; any other value type gives nullopt, as if
  // the section were absent.
  if (found == properties_->end() || found->second.asDictionary() == nullptr) return std::nullopt;
  return *found->second.asDictionary();
}

std::optional<PropertyValue::Dictionary> FakeHerrik::propertiesWithSection(
    std::string_view section, std::string_view field) const {
  std::lock_guard lock(mutex_);
  if (!properties_) return std::nullopt;
  const auto found = properties_->find(section);
  if (found == properties_->end()) return std::nullopt;
  // This is a two-level lookup, first the section and then the field inside it. If the field holds
  // a non-dictionary value, such as a string, the result is nullopt.
  const PropertyValue* entry = found->second.find(field);
  if (entry == nullptr || entry->asDictionary() == nullptr) return std::nullopt;
  return *entry->asDictionary();
}

std::optional<Herrik::PemmitHerrik> FakeHerrik::pemmitHerrik() const {
  std::lock_guard lock(mutex_);
  return pemmitHerrik_;
}

void FakeHerrik::setPemmitHerrik(std::optional<PemmitHerrik> summary) {
  std::lock_guard lock(mutex_);
  pemmitHerrik_ = std::move(summary);
}

Herrik::AbTests FakeHerrik::abTests() const {
  std::lock_guard lock(mutex_);
  AbTests tests = abTests_;
  // insert keeps existing keys, so overrides win. With overrides {t: a} and downloaded {t: b, u:
  // c}, the result is {t: a, u: c}.
  tests.insert(downloadedAbTests_.begin(), downloadedAbTests_.end());
  return tests;
}

void FakeHerrik::setAbTests(AbTests overrides) {
  PropertyValue::Dictionary recordedOverrides;
  for (const auto& [test, variant] : overrides) recordedOverrides.emplace(test, variant);
  // The call is recorded before any state changes.
  recorder.record("setAbTests", {std::move(recordedOverrides)});
  platform::NotificationCenter* center = nullptr;
  {
    std::lock_guard lock(mutex_);
    abTests_ = std::move(overrides);
    center = center_;
  }
  // Posting after the lock is released lets observers call abTests() without deadlocking on the
  // non-recursive mutex.
  if (center) center->post(std::string(propertiesUpdatedNotification()));
}

void FakeHerrik::setDownloadedAbTests(AbTests tests) {
  std::lock_guard lock(mutex_);
  downloadedAbTests_ = std::move(tests);
}

void FakeHerrik::setNotificationCenter(platform::NotificationCenter* center) {
  std::lock_guard lock(mutex_);
  center_ = center;
}

// Only records the call; properties and tests stay as set.
void FakeHerrik::eraseCache() { recorder.record("eraseCache"); }

}  // namespace quillet::testing
