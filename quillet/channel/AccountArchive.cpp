/*
 * Encodes a ticket list or an account into a bounded binary record and decodes it back. Writer
 * emits the header (magic, format version, record kind), then big-endian numbers and tagged, typed
 * fields. Any refusal empties the whole result. Reader checks the same header, reads each field
 * without running past the end and rejects text that is not UTF-8. Tickets are a four-byte count
 * followed by type and value text fields in pairs. An account is a set of tagged fields in any
 * order, each tag at most once, with only the locale optional.
 */
#include "quillet/channel/AccountArchive.h"

#include <array>
#include <cstdint>
#include <utility>

#include "platform/runtime/Utf8.h"

namespace quillet {
namespace {

using platform::accountcore::AccountBrand;
using platform::accountcore::KoAccount;
using platform::accountcore::KoTicket;

// These four bytes open every record, followed by a one-byte version and a one-byte kind, so the
// header is six bytes.
constexpr std::string_view kMagic = "KOAR";
constexpr std::uint8_t kFormatVersion = 1;
// Each record kind has its own value, so ticket bytes fail Reader::open when read as an account,
// and the reverse.
constexpr std::uint8_t kTicketsKind = 1;
constexpr std::uint8_t kAccountKind = 2;

// Written as the byte after each tag; the final return in Reader::field rejects any other value.
enum class FieldType : std::uint8_t { Boolean = 1, Integer = 2, Text = 3 };

// The fields of a ticket and of an account, by tag.
enum TicketTag : std::uint8_t { kTicketType = 1, kTicketValue = 2 };
enum AccountTag : std::uint8_t {
  kUserIdentifier = 1,
  kEnabled = 2,
  kUsername = 3,
  kPrimaryEmail = 4,
  kVerified = 5,
  kLocale = 6,
  kVersion = 7,
  kBrand = 8,
  kBrandId = 9,
  kIsShadow = 10,
  // This is one past the last tag, so arrays sized by it are indexed directly by tag, with slot 0
  // unused.
  kAccountTagCount = 11,
};

// Gives the expected type of each account field, indexed by tag. Entry 0 is a placeholder:
// decoding rejects tag 0 before this table is consulted.
constexpr std::array<FieldType, kAccountTagCount> kAccountTypes = {
    FieldType{},        FieldType::Text,    FieldType::Boolean, FieldType::Text,
    FieldType::Text,    FieldType::Boolean, FieldType::Text,    FieldType::Integer,
    FieldType::Integer, FieldType::Text,    FieldType::Boolean,
};

// Treats the values from Korvel to Vyr as a closed range. It compares as int64, so any decoded
// integer, negative or out of the enum's range, is tested before it is cast.
bool isKnownBrand(std::int64_t brand) {
  return brand >= static_cast<std::int64_t>(AccountBrand::Korvel) &&
         brand <= static_cast<std::int64_t>(AccountBrand::Vyr);
}

// Writes big-endian numbers and tagged fields. It refuses what Reader would refuse
// (text that is not UTF-8, more than kMaxArchiveSize bytes) and, once refused, writes
// nothing more, so an oversized record never costs more than the limit.
class Writer {
 public:
  explicit Writer(std::uint8_t kind) {
    append(kMagic);
    byte(kFormatVersion);
    byte(kind);
  }

  void byte(std::uint8_t value) {
    const char raw = static_cast<char>(value);
    append(std::string_view(&raw, 1));
  }
  // Writes the low `size` bytes, most significant first, and drops any higher bytes. For example,
  // number(258, 2) gives 01 02.
  void number(std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
      byte(static_cast<std::uint8_t>(value >> shift));
  }
  void field(std::uint8_t tag, bool value) {
    header(tag, FieldType::Boolean);
    byte(value ? 1 : 0);
  }
  // The int64 goes out as its two's-complement bit pattern, and Reader casts it back, so negative
  // values return unchanged.
  void field(std::uint8_t tag, std::int64_t value) {
    header(tag, FieldType::Integer);
    number(static_cast<std::uint64_t>(value), 8);
  }
  void field(std::uint8_t tag, std::string_view value) {
    // Text that cannot fit is refused unread.
    if (value.size() > AccountArchive::kMaxArchiveSize || !platform::isValidUtf8(value)) {
      refuse();
      return;
    }
    // The length is four bytes; kMaxArchiveSize (1 << 20) is far below 2^32, so no accepted length
    // is truncated.
    header(tag, FieldType::Text);
    number(value.size(), 4);
    append(value);
  }

  // Nothing once anything was refused.
  std::optional<std::string> take() {
    if (refused_) return std::nullopt;
    return std::move(bytes_);
  }

 private:
  // Clearing frees what was written. Because append ignores everything after a refusal, later
  // fields write nothing.
  void refuse() {
    refused_ = true;
    bytes_.clear();
  }
  void header(std::uint8_t tag, FieldType type) {
    byte(tag);
    byte(static_cast<std::uint8_t>(type));
  }
  void append(std::string_view part) {
    if (refused_) return;
    // The check is a subtraction, so it cannot overflow, and bytes_ never exceeds the limit, so
    // the difference stays non-negative. For example, with 1048570 bytes written, only 6 remain,
    // and a 10-byte part is refused.
    if (part.size() > AccountArchive::kMaxArchiveSize - bytes_.size()) {
      refuse();
      return;
    }
    bytes_.append(part);
  }

  std::string bytes_;
  bool refused_ = false;
};

// One field as read: its tag and its value of the type it announced.
struct Field {
  std::uint8_t tag = 0;
  FieldType type{};
  bool boolean = false;
  std::int64_t integer = 0;
  std::string text;
};

// Reads what Writer wrote; every read fails rather than run past the end.
class Reader {
 public:
  // Nothing unless `bytes` start with the header of `kind`.
  static std::optional<Reader> open(std::string_view bytes, std::uint8_t kind) {
    // Oversized input is rejected before any parsing, which mirrors Writer's limit.
    if (bytes.size() > AccountArchive::kMaxArchiveSize) return std::nullopt;
    Reader reader(bytes);
    if (!bytes.starts_with(kMagic)) return std::nullopt;
    reader.position_ = kMagic.size();
    // Input that ends right after the magic makes number return nothing, which compares unequal
    // and fails the open.
    if (reader.number(1) != kFormatVersion || reader.number(1) != kind) return std::nullopt;
    return reader;
  }

  bool atEnd() const { return position_ == bytes_.size(); }

  std::optional<std::uint64_t> number(int size) {
    // Comparing the remaining bytes with size, rather than adding to the position, cannot
    // overflow. Every advance is checked, so position_ never passes the end.
    if (bytes_.size() - position_ < static_cast<std::size_t>(size)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
      value = (value << 8) | static_cast<unsigned char>(bytes_[position_++]);
    return value;
  }

  std::optional<Field> field() {
    const auto tag = number(1);
    const auto type = number(1);
    if (!tag || !type) return std::nullopt;
    Field field;
    field.tag = static_cast<std::uint8_t>(*tag);
    field.type = static_cast<FieldType>(*type);
    switch (field.type) {
      case FieldType::Boolean: {
        const auto value = number(1);
        // Only 0 and 1 are accepted, so each boolean has a single encoding.
        if (!value || *value > 1) return std::nullopt;
        field.boolean = *value == 1;
        return field;
      }
      case FieldType::Integer: {
        const auto value = number(8);
        if (!value) return std::nullopt;
        field.integer = static_cast<std::int64_t>(*value);
        return field;
      }
      case FieldType::Text: {
        const auto length = number(4);
        // The length is checked against what remains, so a length near 2^32 in a short input fails
        // before any copy.
        if (!length || *length > bytes_.size() - position_) return std::nullopt;
        field.text = std::string(bytes_.substr(position_, *length));
        position_ += *length;
        // The records hold text: other bytes would not survive being stored again.
        if (!platform::isValidUtf8(field.text)) return std::nullopt;
        return field;
      }
    }
    // Reached for a type byte the switch does not cover.
    return std::nullopt;
  }

  // The next field when it has this tag and holds text.
  std::optional<std::string> text(std::uint8_t tag) {
    auto next = field();
    if (!next || next->tag != tag || next->type != FieldType::Text) return std::nullopt;
    return std::move(next->text);
  }

 private:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // This is a view of the caller's bytes, not a copy, so a Reader must not outlive them.
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<std::string> AccountArchive::archiveTickets(const std::vector<KoTicket>& tickets) {
  // The count is checked first, so more than 1024 tickets are refused before anything is written.
  if (tickets.size() > kMaxTickets) return std::nullopt;
  Writer writer(kTicketsKind);
  writer.number(tickets.size(), 4);
  for (const KoTicket& ticket : tickets) {
    // Each ticket writes its type before its value, and unarchiveTickets accepts only that order.
    writer.field(kTicketType, std::string_view(ticket.type()));
    writer.field(kTicketValue, std::string_view(ticket.value()));
  }
  // Returns nothing if any text was refused or the total went over the limit.
  return writer.take();
}

std::optional<std::string> AccountArchive::archiveAccount(const KoAccount& account) {
  // An unknown brand is refused before writing, because decoding would reject it.
  if (!isKnownBrand(static_cast<std::int64_t>(account.brand()))) return std::nullopt;
  Writer writer(kAccountKind);
  writer.field(kUserIdentifier, std::string_view(account.userIdentifier()));
  writer.field(kEnabled, account.enabled());
  writer.field(kUsername, std::string_view(account.username()));
  writer.field(kPrimaryEmail, std::string_view(account.primaryEmail()));
  writer.field(kVerified, account.verified());
  // An absent locale is left out entirely; kLocale is the only tag decoding lets be missing.
  if (account.locale()) writer.field(kLocale, std::string_view(*account.locale()));
  writer.field(kVersion, account.version());
  writer.field(kBrand, static_cast<std::int64_t>(account.brand()));
  writer.field(kBrandId, std::string_view(account.brandId()));
  writer.field(kIsShadow, account.isShadow());
  return writer.take();
}

std::optional<std::vector<KoTicket>> AccountArchive::unarchiveTickets(std::string_view bytes) {
  auto reader = Reader::open(bytes, kTicketsKind);
  if (!reader) return std::nullopt;
  const auto count = reader->number(4);
  // The count is bounded before reserve, so a forged count cannot reserve room for more than 1024
  // tickets.
  if (!count || *count > kMaxTickets) return std::nullopt;

  std::vector<KoTicket> tickets;
  tickets.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto type = reader->text(kTicketType);
    // The value is read only after the type succeeded, and either failure ends decoding with
    // nothing.
    auto value = type ? reader->text(kTicketValue) : std::nullopt;
    if (!value) return std::nullopt;
    tickets.emplace_back(std::move(*type), std::move(*value));
  }
  // Bytes left over after the announced count of tickets reject the whole record.
  if (!reader->atEnd()) return std::nullopt;
  return tickets;
}

std::shared_ptr<KoAccount> AccountArchive::unarchiveAccount(std::string_view bytes) {
  auto reader = Reader::open(bytes, kAccountKind);
  if (!reader) return nullptr;

  // One slot per tag; slot 0 stays empty.
  std::array<std::optional<Field>, kAccountTagCount> fields;
  while (!reader->atEnd()) {
    auto next = reader->field();
    // Rejects a failed read, an unknown tag, a type that differs from kAccountTypes, or a tag seen
    // before. A duplicate is never overwritten.
    if (!next || next->tag == 0 || next->tag >= kAccountTagCount ||
        next->type != kAccountTypes[next->tag] || fields[next->tag]) {
      return nullptr;
    }
    fields[next->tag] = std::move(next);
  }
  // Every tag from 1 to 10 must be present except kLocale.
  for (std::uint8_t tag = 1; tag < kAccountTagCount; ++tag) {
    if (!fields[tag] && tag != kLocale) return nullptr;
  }
  const std::int64_t brand = fields[kBrand]->integer;
  // The brand is checked again on decode, so an integer outside the known range never becomes an
  // AccountBrand.
  if (!isKnownBrand(brand)) return nullptr;
  std::optional<std::string> locale;
  if (fields[kLocale]) locale = std::move(fields[kLocale]->text);
  return std::make_shared<KoAccount>(std::move(fields[kUserIdentifier]->text),
                                     fields[kEnabled]->boolean, std::move(fields[kUsername]->text),
                                     std::move(fields[kPrimaryEmail]->text),
                                     fields[kVerified]->boolean, std::move(locale),
                                     fields[kVersion]->integer, static_cast<AccountBrand>(brand),
                                     std::move(fields[kBrandId]->text), fields[kIsShadow]->boolean);
}

}  // namespace quillet
