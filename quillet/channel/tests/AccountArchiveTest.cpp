#include <gtest/gtest.h>

#include "channel/AccountArchive.h"
#include "runtime/PropertyList.h"

namespace quillet {
namespace {

using platform::PropertyList;
using platform::PropertyValue;
using platform::accountcore::AccountBrand;
using platform::accountcore::KoAccount;
using platform::accountcore::KoTicket;

const KoAccount kAccount("6f1c-uuid", true, "pat", "pat@example.net", true, "de_DE", 42,
                         AccountBrand::Vyr, "brand-7", true);

// `archive` re-encoded after `change` was applied to its top-level record.
std::string changed(const std::string& archive,
                    const std::function<void(PropertyValue::Dictionary&)>& change) {
  PropertyValue::Dictionary record = *PropertyList::parse(archive)->asDictionary();
  change(record);
  return *PropertyList::serialize(PropertyValue(std::move(record)), PropertyList::Format::Binary);
}

TEST(AccountArchiveTest, RecordsSurviveTheRoundTrip) {
  const std::vector<KoTicket> tickets = {{"login", "t-1"}, {"refresh", ""}, {"login", "t-2"}};
  EXPECT_EQ(AccountArchive::unarchiveTickets(AccountArchive::archiveTickets(tickets)), tickets);
  EXPECT_EQ(AccountArchive::unarchiveTickets(AccountArchive::archiveTickets({})),
            std::vector<KoTicket>{});

  const auto account = AccountArchive::unarchiveAccount(AccountArchive::archiveAccount(kAccount));
  ASSERT_TRUE(account);
  EXPECT_EQ(*account, kAccount);
  const KoAccount withoutLocale("u", false, "", "a@example.net", false, std::nullopt, -1,
                                AccountBrand::Korvel);
  const auto restored =
      AccountArchive::unarchiveAccount(AccountArchive::archiveAccount(withoutLocale));
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, withoutLocale);
}

TEST(AccountArchiveTest, AnythingButOurOwnRecordsDecodesToNothing) {
  const std::string tickets = AccountArchive::archiveTickets({{"login", "t-1"}});
  const std::string account = AccountArchive::archiveAccount(kAccount);
  struct Case {
    const char* name;
    std::string tickets;
    std::string account;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"not a property list", "bplist00garbage", "<plist>"},
      {"the other record kind", account, tickets},
      {"another format version", changed(tickets, [](auto& r) { r["$format"] = 2; }),
       changed(account, [](auto& r) { r["$format"] = 2; })},
      {"a field of the wrong type",
       changed(tickets,
               [](auto& r) {
                 r["tickets"] = PropertyValue::Array{
                     PropertyValue::Dictionary{{"type", "login"}, {"value", 7}}};
               }),
       changed(account, [](auto& r) { r["enabled"] = "yes"; })},
      {"a missing field", changed(tickets, [](auto& r) { r.erase("tickets"); }),
       changed(account, [](auto& r) { r.erase("primaryEmail"); })},
      {"an element or value out of range",
       changed(tickets, [](auto& r) { r["tickets"] = PropertyValue::Array{PropertyValue("t")}; }),
       changed(account, [](auto& r) { r["brand"] = 4; })},
      {"too many tickets, a locale that is not text",
       AccountArchive::archiveTickets(
           std::vector<KoTicket>(AccountArchive::kMaxTickets + 1, KoTicket("login", "t"))),
       changed(account, [](auto& r) { r["locale"] = 1; })},
      {"over the size limit",
       AccountArchive::archiveTickets(
           {{"login", std::string(AccountArchive::kMaxArchiveSize, 't')}}),
       changed(account,
               [](auto& r) { r["username"] = std::string(AccountArchive::kMaxArchiveSize, 'u'); })},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(AccountArchive::unarchiveTickets(entry.tickets), std::nullopt);
    EXPECT_EQ(AccountArchive::unarchiveAccount(entry.account), nullptr);
  }
}

}  // namespace
}  // namespace quillet
