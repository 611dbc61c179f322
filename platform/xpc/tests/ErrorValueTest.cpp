/*
 * Checks that an Error survives conversion to a PropertyValue dictionary and back, with every
 * field set and with only domain and code. It also checks that errorFromValue rejects dictionaries
 * that break the expected form.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/xpc/ErrorValue.h"

namespace platform::xpc {
namespace {

TEST(ErrorValueTest, AnErrorWithEverythingComesBackTheSame) {
  Error error{"HalcyraErrorDomain", 9004, "No last location"};
  error.userInfo = {{"key", "value"}, {"number", 3}};
  error.underlying = std::make_shared<const Error>(Error::posix(ECONNRESET));
  const PropertyValue value = errorValue(error);
  EXPECT_EQ(errorFromValue(value), error);

  const Error bare{"Domain", -1};
  // An error with no description, userInfo or underlying error becomes a dictionary holding only
  // "domain" and "code": absent fields are left out, not written empty.
  EXPECT_EQ(errorValue(bare),
            PropertyValue(PropertyValue::Dictionary{{"domain", "Domain"}, {"code", -1}}));
  EXPECT_EQ(errorFromValue(errorValue(bare)), bare);
}

TEST(ErrorValueTest, ValuesNotInTheFormAreNoError) {
  const PropertyValue::Dictionary good{{"domain", "D"}, {"code", 1}};
  const auto with = [&](const char* key, PropertyValue value) {
    PropertyValue::Dictionary changed = good;
    changed[key] = std::move(value);
    return PropertyValue(changed);
  };
  const auto without = [&](const char* key) {
    PropertyValue::Dictionary changed = good;
    changed.erase(key);
    return PropertyValue(changed);
  };
  // Each case breaks one rule of a valid dictionary: a missing key, a field of the wrong type, a
  // non-integer code, or an underlying error that itself lacks "code".
  const PropertyValue cases[] = {
      "not a dictionary",
      without("domain"),
      without("code"),
      with("domain", 1),
      with("code", "1"),
      with("code", 1.5),
      with("description", 1),
      with("userInfo", "x"),
      with("underlying", PropertyValue::Dictionary{{"domain", "D"}}),
  };
  for (const PropertyValue& value : cases) {
    EXPECT_FALSE(errorFromValue(value)) << value.description();
  }
}

}  // namespace
}  // namespace platform::xpc
