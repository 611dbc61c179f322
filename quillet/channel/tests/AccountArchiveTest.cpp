/*
 * Checks AccountArchive's ticket and account records against byte layouts built here by hand. Each
 * field is a tag byte, a type byte (1 truth value, 2 integer, 3 text) and its payload, all after a
 * six-byte header that ends in the record kind. The tests cover round trips and the rejection of
 * every cut or padded archive and of foreign or malformed input. They also check that the writer
 * refuses anything the reader would refuse, including the ticket count and size limits.
 */
#include <gtest/gtest.h>

#include "quillet/channel/AccountArchive.h"

namespace quillet {
namespace {

using platform::accountcore::AccountBrand;
using platform::accountcore::KoAccount;
using platform::accountcore::KoTicket;

// The archive layout, written out by hand: stored archives must stay readable.
std::string bigEndian(std::uint64_t value, int size) {
  std::string bytes;
  // Writes the lowest `size` bytes of `value`, most significant first, so bigEndian(1, 4) is three
  // zero bytes and then 1; any higher bytes are dropped.
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>(value >> shift));
  }
  return bytes;
}
std::string text(std::uint8_t tag, std::string_view value) {
  // Tag, type 3, a four-byte length and then the bytes: text(1, "login") is 1 + 1 + 4 + 5 = 11
  // bytes.
  return std::string{static_cast<char>(tag), 3} + bigEndian(value.size(), 4) + std::string(value);
}
std::string boolean(std::uint8_t tag, std::uint8_t value) {
  // Tag, type 1 and one byte for the value, three bytes in all.
  return std::string{static_cast<char>(tag), 1, static_cast<char>(value)};
}
std::string integer(std::uint8_t tag, std::int64_t value) {
  // Tag, type 2 and the value's two's-complement bits in eight bytes, so -42 has all its high
  // bytes set.
  return std::string{static_cast<char>(tag), 2} + bigEndian(static_cast<std::uint64_t>(value), 8);
}
std::string archive(char kind, const std::vector<std::string>& parts) {
  // A fixed five-byte prefix, then the kind byte, which the calls below set to 1 for tickets and 2
  // for an account.
  std::string bytes = std::string("KOAR\x01", 5) + kind;
  for (const std::string& part : parts) bytes += part;
  return bytes;
}

// kAccountFields holds the archived form of each argument, in order; brand Vyr is stored as the
// integer 3.
const KoAccount kAccount("6f1c-uuid", true, "pat", "pat@example.net", false, "de_DE", -42,
                         AccountBrand::Vyr, "brand-7", true);
const std::vector<std::string> kAccountFields = {
    text(1, "6f1c-uuid"), boolean(2, 1),    text(3, "pat"),  text(4, "pat@example.net"),
    boolean(5, 0),        text(6, "de_DE"), integer(7, -42), integer(8, 3),
    text(9, "brand-7"),   boolean(10, 1),
};

TEST(AccountArchiveTest, RecordsSurviveTheRoundTripInTheirStoredLayout) {
  const std::vector<KoTicket> tickets = {
      {"login", "t-1"}, {"refresh", ""}, {"login", "\xe2\x82\xac \xf0\x9f\x94\x91"}};
  // A ticket list is its count in four bytes, then each ticket's type (tag 1) and value (tag 2).
  EXPECT_EQ(AccountArchive::archiveTickets({{"login", "t-1"}}),
            archive('\x01', {bigEndian(1, 4), text(1, "login"), text(2, "t-1")}));
  EXPECT_EQ(AccountArchive::unarchiveTickets(AccountArchive::archiveTickets(tickets).value()),
            tickets);
  // An empty list still archives, and it reads back as an empty list rather than as nothing.
  EXPECT_EQ(AccountArchive::unarchiveTickets(AccountArchive::archiveTickets({}).value()),
            std::vector<KoTicket>{});

  EXPECT_EQ(AccountArchive::archiveAccount(kAccount), archive('\x02', kAccountFields));
  const auto account = AccountArchive::unarchiveAccount(archive('\x02', kAccountFields));
  ASSERT_TRUE(account);
  EXPECT_EQ(*account, kAccount);
  // Covers an absent locale, the largest integer and the defaults of the constructor's trailing
  // arguments.
  const KoAccount withoutLocale("u", false, "", "a@example.net", false, std::nullopt, INT64_MAX,
                                AccountBrand::Korvel);
  const auto restored =
      AccountArchive::unarchiveAccount(AccountArchive::archiveAccount(withoutLocale).value());
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, withoutLocale);
}

TEST(AccountArchiveTest, CutOrExtendedArchivesDecodeToNothing) {
  const std::string tickets =
      AccountArchive::archiveTickets({{"login", "t-1"}, {"x", "y"}}).value();
  const std::string account = AccountArchive::archiveAccount(kAccount).value();
  // Every shorter prefix, the empty one included, must fail rather than decode to a partial
  // record.
  for (std::size_t length = 0; length < tickets.size(); ++length) {
    EXPECT_EQ(AccountArchive::unarchiveTickets(tickets.substr(0, length)), std::nullopt) << length;
  }
  for (std::size_t length = 0; length < account.size(); ++length) {
    EXPECT_EQ(AccountArchive::unarchiveAccount(account.substr(0, length)), nullptr) << length;
  }
  // A single trailing byte after a valid record is refused too.
  EXPECT_EQ(AccountArchive::unarchiveTickets(tickets + '\0'), std::nullopt);
  EXPECT_EQ(AccountArchive::unarchiveAccount(account + '\0'), nullptr);
}

TEST(AccountArchiveTest, AnythingButOurOwnRecordsDecodesToNothing) {
  const auto withField = [](std::size_t index, std::string replacement) {
    std::vector<std::string> fields = kAccountFields;
    fields[index] = std::move(replacement);
    return archive('\x02', fields);
  };
  const auto withExtra = [](std::string extra) {
    std::vector<std::string> fields = kAccountFields;
    fields.push_back(std::move(extra));
    return archive('\x02', fields);
  };
  const std::string oneTicket = bigEndian(1, 4);
  struct Case {
    const char* name;
    std::string tickets;
    std::string account;
  };
  // Each case pairs a ticket archive and an account archive that must both be refused. The version
  // case changes the byte after the four-letter prefix, the tag case puts the ticket fields out of
  // order, and the long-text case claims a length of four 0xff bytes with nothing after it.
  const std::vector<Case> cases = {
      {"the other record kind", AccountArchive::archiveAccount(kAccount).value(),
       AccountArchive::archiveTickets({{"login", "t-1"}}).value()},
      {"another format version", std::string("KOAR\x02\x01", 6) + bigEndian(0, 4),
       std::string("KOAR\x02\x02", 6) + kAccountFields[0]},
      {"text that is not UTF-8", archive('\x01', {oneTicket, text(1, "login"), text(2, "t\xa2")}),
       withField(2, text(3, "p\xc0\xaf"))},
      {"a field of another type or tag",
       archive('\x01', {oneTicket, text(2, "t-1"), text(1, "login")}), withField(1, integer(2, 1))},
      {"a missing or repeated field", archive('\x01', {oneTicket, text(1, "login")}),
       withExtra(text(3, "again"))},
      {"an unknown tag, or a truth value other than 0 or 1",
       archive('\x01', {oneTicket, text(1, "login"), text(2, "t-1"), text(3, "extra")}),
       withField(1, boolean(2, 2))},
      {"a brand out of range, too many tickets",
       archive('\x01', {bigEndian(AccountArchive::kMaxTickets + 1, 4)}),
       withField(7, integer(8, 4))},
      {"a text longer than what follows",
       archive('\x01', {oneTicket, text(1, "login"), std::string("\x02\x03\xff\xff\xff\xff", 6)}),
       withExtra(std::string("\x0b\x01\x00", 3))},
      {"over the size limit",
       archive('\x01', {oneTicket, text(1, "login"),
                        text(2, std::string(AccountArchive::kMaxArchiveSize, 't'))}),
       withField(2, text(3, std::string(AccountArchive::kMaxArchiveSize, 'u')))},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(AccountArchive::unarchiveTickets(entry.tickets), std::nullopt);
    EXPECT_EQ(AccountArchive::unarchiveAccount(entry.account), nullptr);
  }
}

TEST(AccountArchiveTest, TheWriterRefusesWhatTheReaderWouldRefuse) {
  constexpr std::size_t kLimit = AccountArchive::kMaxArchiveSize;
  // One ticket whose archive is `size` bytes: header 6, count 4, then the texts "t"
  // (7 bytes) and the value (6 bytes plus its length).
  const auto ticketsOfSize = [](std::size_t size) {
    // Only called with sizes near the limit, far above the 23 fixed bytes the subtraction relies
    // on.
    return std::vector<KoTicket>{{"t", std::string(size - 23, 'v')}};
  };
  const auto largest = AccountArchive::archiveTickets(ticketsOfSize(kLimit));
  ASSERT_TRUE(largest);
  // An archive of exactly kMaxArchiveSize bytes is still accepted, so the limit is inclusive; one
  // byte more is refused below.
  EXPECT_EQ(largest->size(), kLimit);
  EXPECT_EQ(AccountArchive::unarchiveTickets(*largest), ticketsOfSize(kLimit));
  // The largest allowed ticket count must archive and read back.
  const auto most = AccountArchive::archiveTickets(
      std::vector<KoTicket>(AccountArchive::kMaxTickets, KoTicket("login", "t")));
  ASSERT_TRUE(most);
  EXPECT_TRUE(AccountArchive::unarchiveTickets(*most));

  struct TicketsCase {
    const char* name;
    std::vector<KoTicket> tickets;
  };
  // Each list breaks a single rule: the count, UTF-8 in a value or a type, the total size by one
  // byte, one text alone, or two halves that only exceed the limit together.
  const std::vector<TicketsCase> ticketCases = {
      {"too many tickets",
       std::vector<KoTicket>(AccountArchive::kMaxTickets + 1, KoTicket("login", "t"))},
      {"a value that is not UTF-8", {{"login", "t-1"}, {"login", "t\xa2"}}},
      {"a type that is not UTF-8", {{"log\xc0\xafin", "t-1"}}},
      {"one byte over the size limit", ticketsOfSize(kLimit + 1)},
      {"one text over the size limit", {{"login", std::string(kLimit + 1, 't')}}},
      {"tickets over the size limit together",
       {{"login", std::string(kLimit / 2, 't')}, {"login", std::string(kLimit / 2, 't')}}},
  };
  for (const TicketsCase& entry : ticketCases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(AccountArchive::archiveTickets(entry.tickets), std::nullopt);
  }

  // Only the username, brand and brand id vary; the other arguments are fixed.
  const auto accountWith = [](std::string username, AccountBrand brand, std::string brandId) {
    return KoAccount("6f1c-uuid", true, std::move(username), "pat@example.net", false, "de_DE", 1,
                     brand, std::move(brandId));
  };
  struct AccountCase {
    const char* name;
    KoAccount account;
  };
  // Brands 0 and 4 lie just outside the known range, matching the reader's refusal of the stored
  // integer 4.
  const std::vector<AccountCase> accountCases = {
      {"text that is not UTF-8", accountWith("p\xed\xa0\x80t", AccountBrand::Vyr, "")},
      {"a brand below the known ones", accountWith("pat", static_cast<AccountBrand>(0), "")},
      {"a brand above the known ones", accountWith("pat", static_cast<AccountBrand>(4), "")},
      {"over the size limit", accountWith("pat", AccountBrand::Vyr, std::string(kLimit, 'b'))},
  };
  for (const AccountCase& entry : accountCases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(AccountArchive::archiveAccount(entry.account), std::nullopt);
  }
}

}  // namespace
}  // namespace quillet
