#include "AccountArchive.h"

#include "runtime/PropertyList.h"
#include "runtime/PropertyValue.h"

namespace quillet {
namespace {

using platform::PropertyValue;
using platform::accountcore::AccountBrand;
using platform::accountcore::KoAccount;
using platform::accountcore::KoTicket;

constexpr const char* kKindKey = "$archive";
constexpr const char* kFormatKey = "$format";
constexpr std::int64_t kFormat = 1;
constexpr const char* kTicketsKind = "KoTickets";
constexpr const char* kAccountKind = "KoAccount";

std::string serialize(PropertyValue::Dictionary record, const char* kind) {
  record.emplace(kKindKey, kind);
  record.emplace(kFormatKey, kFormat);
  // A dictionary of strings, numbers and lists always serializes.
  return platform::PropertyList::serialize(PropertyValue(std::move(record)),
                                           platform::PropertyList::Format::Binary)
      .value_or(std::string());
}

// The record of `kind` in `bytes`, when they hold one in our format.
std::optional<PropertyValue::Dictionary> parse(std::string_view bytes, const char* kind) {
  if (bytes.size() > AccountArchive::kMaxArchiveSize) return std::nullopt;
  auto value = platform::PropertyList::parse(bytes);
  if (!value || !value->asDictionary()) return std::nullopt;
  const PropertyValue* storedKind = value->find(kKindKey);
  const PropertyValue* storedFormat = value->find(kFormatKey);
  if (!storedKind || !storedKind->asString() || *storedKind->asString() != kind)
    return std::nullopt;
  if (!storedFormat || storedFormat->asInteger() != kFormat) return std::nullopt;
  return *value->asDictionary();
}

const std::string* stringField(const PropertyValue::Dictionary& record, const char* key) {
  const auto found = record.find(key);
  return found == record.end() ? nullptr : found->second.asString();
}

std::optional<bool> boolField(const PropertyValue::Dictionary& record, const char* key) {
  const auto found = record.find(key);
  return found == record.end() ? std::nullopt : found->second.asBool();
}

std::optional<std::int64_t> integerField(const PropertyValue::Dictionary& record, const char* key) {
  const auto found = record.find(key);
  return found == record.end() ? std::nullopt : found->second.asInteger();
}

}  // namespace

std::string AccountArchive::archiveTickets(const std::vector<KoTicket>& tickets) {
  PropertyValue::Array entries;
  for (const KoTicket& ticket : tickets) {
    entries.emplace_back(
        PropertyValue::Dictionary{{"type", ticket.type()}, {"value", ticket.value()}});
  }
  return serialize({{"tickets", std::move(entries)}}, kTicketsKind);
}

std::string AccountArchive::archiveAccount(const KoAccount& account) {
  PropertyValue::Dictionary record{
      {"userIdentifier", account.userIdentifier()},
      {"enabled", account.enabled()},
      {"username", account.username()},
      {"primaryEmail", account.primaryEmail()},
      {"verified", account.verified()},
      {"version", account.version()},
      {"brand", static_cast<std::int64_t>(account.brand())},
      {"brandId", account.brandId()},
      {"isShadow", account.isShadow()},
  };
  if (account.locale()) record.emplace("locale", *account.locale());
  return serialize(std::move(record), kAccountKind);
}

std::optional<std::vector<KoTicket>> AccountArchive::unarchiveTickets(std::string_view bytes) {
  const auto record = parse(bytes, kTicketsKind);
  if (!record) return std::nullopt;
  const auto found = record->find("tickets");
  const PropertyValue::Array* entries = found == record->end() ? nullptr : found->second.asArray();
  if (!entries || entries->size() > kMaxTickets) return std::nullopt;

  std::vector<KoTicket> tickets;
  tickets.reserve(entries->size());
  for (const PropertyValue& entry : *entries) {
    const PropertyValue::Dictionary* fields = entry.asDictionary();
    if (!fields) return std::nullopt;
    const std::string* type = stringField(*fields, "type");
    const std::string* value = stringField(*fields, "value");
    if (!type || !value) return std::nullopt;
    tickets.emplace_back(*type, *value);
  }
  return tickets;
}

std::shared_ptr<KoAccount> AccountArchive::unarchiveAccount(std::string_view bytes) {
  const auto record = parse(bytes, kAccountKind);
  if (!record) return nullptr;
  const std::string* userIdentifier = stringField(*record, "userIdentifier");
  const auto enabled = boolField(*record, "enabled");
  const std::string* username = stringField(*record, "username");
  const std::string* primaryEmail = stringField(*record, "primaryEmail");
  const auto verified = boolField(*record, "verified");
  const auto version = integerField(*record, "version");
  const auto brand = integerField(*record, "brand");
  const std::string* brandId = stringField(*record, "brandId");
  const auto isShadow = boolField(*record, "isShadow");
  if (!userIdentifier || !enabled || !username || !primaryEmail || !verified || !version ||
      !brand || !brandId || !isShadow) {
    return nullptr;
  }
  if (*brand < static_cast<std::int64_t>(AccountBrand::Korvel) ||
      *brand > static_cast<std::int64_t>(AccountBrand::Vyr)) {
    return nullptr;
  }
  std::optional<std::string> locale;
  if (record->contains("locale")) {
    const std::string* stored = stringField(*record, "locale");
    if (!stored) return nullptr;
    locale = *stored;
  }
  return std::make_shared<KoAccount>(*userIdentifier, *enabled, *username, *primaryEmail, *verified,
                                     std::move(locale), *version, static_cast<AccountBrand>(*brand),
                                     *brandId, *isShadow);
}

}  // namespace quillet
