/*
 * The static lookups all go through one process-wide StringTables, held in an atomic shared_ptr so
 * readers and setTables() can race without a lock. tables() makes it lazily from the main bundle
 * and the preferred languages, and setTables() can replace it at any time. The overloads taking an
 * optional table turn it into a table list ending in "Localizable". The instance methods serve
 * bindings by splitting a key path into table and key.
 */
#include "common/localization/Localization.h"

#include <atomic>

#include "platform/runtime/Locale.h"

namespace common {
namespace {

// A function-local static, so the atomic exists before any first call, whatever the order of
// static initialization; it stays empty until tables() or setTables() stores into it.
std::atomic<std::shared_ptr<StringTables>>& processTables() {
  static std::atomic<std::shared_ptr<StringTables>> tables;
  return tables;
}

// No table gives an empty list, so L() returns the key and L_() returns nothing; a table named
// "Localizable" ends up listed twice and is searched twice.
std::vector<std::string> withDefaultTable(const std::optional<std::string>& table) {
  if (!table) return {};
  return {*table, Localization::kDefaultTable};
}

}  // namespace

std::shared_ptr<StringTables> Localization::tables() {
  std::shared_ptr<StringTables> current = processTables().load();
  if (current) return current;
  auto made = std::make_shared<StringTables>(platform::Bundle::main(),
                                             platform::Locale::preferredLanguages());
  // Two first callers may both make tables; the first to publish wins for everyone.
  return processTables().compare_exchange_strong(current, made) ? made : current;
}

// Callers still holding the previous tables keep using them until they release their shared_ptr.
void Localization::setTables(std::shared_ptr<StringTables> tables) {
  processTables().store(std::move(tables));
}

std::string Localization::L(const std::string& key, const std::optional<std::string>& table) {
  return L(key, withDefaultTable(table));
}

std::string Localization::L(const std::string& key, const std::vector<std::string>& tables) {
  return Localization::tables()->L(key, tables);
}

std::optional<std::string> Localization::L_(const std::string& key,
                                            const std::optional<std::string>& table) {
  return L_(key, withDefaultTable(table));
}

std::optional<std::string> Localization::L_(const std::string& key,
                                            const std::vector<std::string>& tables) {
  return Localization::tables()->L_(key, tables);
}

std::optional<std::string> Localization::localizedStringForKey(const std::string& key,
                                                               const std::string& table) {
  return tables()->localizedStringForKey(key, table);
}

std::optional<std::string> Localization::fallbackStringForKey(const std::string& key,
                                                              const std::string& table,
                                                              const std::string& localization) {
  return tables()->fallbackStringForKey(key, table, localization);
}

std::vector<std::string> Localization::fallBackLocalizations() {
  return tables()->fallBackLocalizations();
}

bool Localization::englishContainsKey(const std::string& key, const std::string& table) {
  return tables()->englishContainsKey(key, table);
}

// Splits at the first '.', so "Menu.File.Open" looks up key "File.Open" in table "Menu"; since L()
// falls back to the key, a path with a dot always yields some text.
std::optional<std::string> Localization::valueForKeyPath(std::string_view path) const {
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return L(std::string(path.substr(dot + 1)), std::optional<std::string>(path.substr(0, dot)));
}

std::optional<std::string> Localization::valueForKey(std::string_view) const {
  return std::nullopt;
}

void Localization::setValueForKey(const std::string&, std::string_view) {}

}  // namespace common
