/*
 * Checks that ErrorArchive carries an Error through archive and unarchive with its whole chain of
 * underlying errors. It also checks that fromObject accepts an error object that lacks a
 * description or has an unknown field, but refuses another kind, a missing domain or code, or a
 * field of the wrong type, at any depth. Finally it checks that unarchive refuses archives that
 * hold no error.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/archive/ErrorArchive.h"
#include "platform/archive/KeyedArchive.h"

namespace platform {
namespace {

// Three levels deep: the middle error carries user information with a failing URL and a number,
// and the top one has a negative code and an empty description. A round trip must therefore keep
// the chain, the user information and empty text.
Error nestedError() {
  Error root{Error::kPosixDomain, 61, "Connection refused"};
  Error middle{"com.korvel.osx.halcyra.error", 9150, "Hotspot authorization needed",
               std::make_shared<const Error>(root),
               PropertyValue::Dictionary{{Error::kFailingUrlStringKey, PropertyValue("http://a/")},
                                         {"attempt", PropertyValue(3)}}};
  return Error{"VPN", -4, "", std::make_shared<const Error>(middle)};
}

TEST(ErrorArchiveTest, AnErrorSurvivesWithItsUnderlyingErrors) {
  // Both ends of the range: an error with only a domain and code zero, and the nested chain.
  for (const Error& error : {Error{"D", 0}, nestedError()}) {
    const auto bytes = ErrorArchive::archive(error);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(ErrorArchive::unarchive(*bytes), error);
  }
}

TEST(ErrorArchiveTest, RefusesWhatIsNotAnError) {
  using Object = ArchiveValue::Object;
  // Each case starts from this valid object and changes one field, so a refusal can only come from
  // that field.
  const Object valid = ErrorArchive::object(Error{"D", 1, "text"});
  const auto with = [&](const char* key, ArchiveValue value) {
    Object changed = valid;
    changed.fields[key] = std::move(value);
    return changed;
  };
  const auto without = [&](const char* key) {
    Object changed = valid;
    changed.fields.erase(key);
    return changed;
  };
  // A missing description and an extra field are both accepted, so these two must pass.
  EXPECT_TRUE(ErrorArchive::fromObject(without("description")));
  EXPECT_TRUE(ErrorArchive::fromObject(with("extra", PropertyValue(1))));

  const struct {
    const char* what;
    ArchiveValue value;
  } cases[] = {
      {"a plain dictionary", PropertyValue(PropertyValue::Dictionary{{"domain", "D"}})},
      {"another kind", Object{"Label", valid.fields}},
      {"no domain", without("domain")},
      {"no code", without("code")},
      {"code as text", with("code", PropertyValue("1"))},
      {"description as an object", with("description", valid)},
      {"user information as an array", with("userInfo", PropertyValue(PropertyValue::Array{}))},
      {"underlying error as text", with("underlying", PropertyValue("D"))},
      {"underlying error without a domain", with("underlying", without("domain"))},
  };
  // The last case shows that an underlying error is held to the same rules as the top one.
  for (const auto& [what, value] : cases) EXPECT_FALSE(ErrorArchive::fromObject(value)) << what;
}

TEST(ErrorArchiveTest, UnarchivesOnlyErrors) {
  // A Label object encodes as a valid archive but is not an error.
  const auto label = KeyedArchive::encode(ArchiveValue::Object{"Label"});
  ASSERT_TRUE(label);
  EXPECT_FALSE(ErrorArchive::unarchive(*label));
  // A plain text value, not an object, must also be refused.
  EXPECT_FALSE(ErrorArchive::unarchive(*KeyedArchive::encode(PropertyValue("D"))));
}

}  // namespace
}  // namespace platform
