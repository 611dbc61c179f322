/*
 * Checks AccountConversion's two mappings between the account core and the schema: brand values in
 * both directions, and schema Account messages into KoAccount records, including a message with no
 * field set.
 */
#include <gtest/gtest.h>

#include <optional>

#include "ledgra/AccountConversion.h"

namespace ledgra {
namespace {

namespace Proto = Com::Korvel::Id::Proto;
using platform::accountcore::AccountBrand;
using platform::accountcore::KoAccount;

TEST(AccountConversionTest, BrandsCorrespondByNumber) {
  struct Case {
    int raw;
    std::optional<Proto::Brand> schema;
  };
  // Raw values 1 to 3 pair with KORVEL, TAVLO and VYR. Raw 0, 4 and -1 have no schema brand, so
  // only the paired values are sent back through accountBrand for the round trip.
  const Case cases[] = {
      {1, Proto::KORVEL}, {2, Proto::TAVLO}, {3, Proto::VYR},
      {0, std::nullopt},  {4, std::nullopt}, {-1, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto brand = static_cast<AccountBrand>(c.raw);
    EXPECT_EQ(AccountConversion::schemaBrand(brand), c.schema) << c.raw;
    if (c.schema) {
      EXPECT_EQ(AccountConversion::accountBrand(*c.schema), brand) << c.raw;
    }
  }
}

TEST(AccountConversionTest, TakesTheFieldsTheAccountCoreKeepsAndDropsTheRest) {
  const Proto::Account account =
      Proto::Account::getBuilder()
          .setUuid("u-1")
          .setEnabled(true)
          .setUsernameDeprecated("old name")
          .setUsernamee("new name")
          .setPrimaryEmail("a@example.com")
          .setVerified(true)
          .setLocale("de_DE")
          .setVersion(-42)
          .setBrand(Proto::TAVLO)
          .setBrandId("brand-id")
          .setIsShadow(true)
          .setName("n")
          .setVerifiedEmails({"a@example.com"})
          .setFacebookAccount(Proto::FacebookAccount::getBuilder().setId(7).build())
          .build();
  // The expected record takes the deprecated username, not usernamee, and is built from these
  // eight values alone, so none of the other fields set above may change the result.
  EXPECT_EQ(
      AccountConversion::koAccount(account),
      KoAccount("u-1", true, "old name", "a@example.com", true, "de_DE", -42, AccountBrand::Tavlo));
}

TEST(AccountConversionTest, AnAccountWithNothingSetGivesTheDefaultsAndAnEmptyLocale) {
  // A default-constructed schema account has no field set, so every value read from it is a schema
  // default: empty strings, false, 0, and the brand that maps to Korvel.
  const KoAccount account = AccountConversion::koAccount(Proto::Account());
  EXPECT_EQ(account.userIdentifier(), "");
  EXPECT_FALSE(account.enabled());
  EXPECT_EQ(account.locale(), std::optional<std::string>(""));  // present, with no identifier
  EXPECT_EQ(account.version(), 0);
  EXPECT_EQ(account.brand(), AccountBrand::Korvel);
  EXPECT_EQ(account.brandId(), "");
  EXPECT_FALSE(account.isShadow());
}

}  // namespace
}  // namespace ledgra
