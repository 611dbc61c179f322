#include "localization/Localization.h"

#include <mutex>

#include "runtime/Locale.h"

namespace common {
namespace {

struct ProcessTables {
  std::mutex mutex;
  std::shared_ptr<StringTables> tables;
};

ProcessTables& processTables() {
  static ProcessTables instance;
  return instance;
}

std::vector<std::string> withDefaultTable(const std::optional<std::string>& table) {
  if (!table) return {};
  return {*table, Localization::kDefaultTable};
}

}  // namespace

std::shared_ptr<StringTables> Localization::tables() {
  ProcessTables& process = processTables();
  std::lock_guard lock(process.mutex);
  if (!process.tables) {
    process.tables = std::make_shared<StringTables>(platform::Bundle::main(),
                                                    platform::Locale::preferredLanguages());
  }
  return process.tables;
}

void Localization::setTables(std::shared_ptr<StringTables> tables) {
  ProcessTables& process = processTables();
  std::lock_guard lock(process.mutex);
  process.tables = std::move(tables);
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
