/*
 * Builds one dictionary keyed by service identifier, each entry holding only the user-defined
 * name, and writes it under NetworkServices through a fresh preferences session.
 */
#include "quillet/session/tests/AppliedServices.h"

#include <gtest/gtest.h>

#include "platform/netconfig/Preferences.h"
#include "platform/runtime/PropertyValue.h"

namespace quillet::session {

void applyServices(const std::vector<std::pair<std::string, std::string>>& services) {
  platform::PropertyValue::Dictionary all;
  for (const auto& [id, name] : services) {
    all.emplace(id, platform::PropertyValue::Dictionary{{"UserDefinedName", name}});
  }
  auto preferences = platform::netconfig::Preferences::create("test");
  preferences->setValue("NetworkServices", std::move(all));
  // An ASSERT in a void helper returns early, so a failed commit skips apply.
  ASSERT_FALSE(preferences->commit());
  ASSERT_FALSE(preferences->apply());
}

}  // namespace quillet::session
