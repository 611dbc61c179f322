#pragma once

#include <mutex>
#include <optional>

#include "platform/runtime/NotificationCenter.h"
#include "quillet/contracts/Herrik.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// A remote configuration that the test sets as a whole: section name to section.
class FakeHerrik : public Herrik {
 public:
  FakeHerrik() = default;

  // Nothing stands for "no configuration downloaded yet".
  void setProperties(std::optional<platform::PropertyValue::Dictionary> properties);

  std::optional<platform::PropertyValue::Dictionary> commonSection() const override;
  std::optional<platform::PropertyValue::Dictionary> propertiesWithSection(
      std::string_view section, std::string_view field) const override;
  std::optional<PemmitHerrik> pemmitHerrik() const override;
  AbTests abTests() const override;
  void setAbTests(AbTests overrides) override;
  void eraseCache() override;

  // The downloaded A/B tests; abTests() lays the overrides set by setAbTests() over them.
  void setDownloadedAbTests(AbTests tests);
  // Where setAbTests() announces the change, as the client does; nowhere by default.
  void setNotificationCenter(platform::NotificationCenter* center);
  // What pemmitHerrik() answers.
  void setPemmitHerrik(std::optional<PemmitHerrik> summary);

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  mutable std::mutex mutex_;
  std::optional<platform::PropertyValue::Dictionary> properties_;
  AbTests abTests_;
  AbTests downloadedAbTests_;
  platform::NotificationCenter* center_ = nullptr;
  std::optional<PemmitHerrik> pemmitHerrik_;
};

}  // namespace quillet::testing
