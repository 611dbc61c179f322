#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/localization/StringTables.h"

namespace common {

// Every user-visible text of a program is looked up by key through this class, in the
// string tables of the program's bundle. The class methods use one process-wide set of
// tables, made on first use from the main bundle and the user's languages.
//
// An instance is a binding target for interface descriptions: the key path
// "<table>.<key>" resolves to the localized text.
class Localization {
 public:
  static constexpr const char* kDefaultTable = "Localizable";

  // The text of `key` from `table` and then from "Localizable"; `key` itself when no
  // table has it, or when there is no table.
  static std::string L(const std::string& key, const std::optional<std::string>& table);
  static std::string L(const std::string& key, const std::vector<std::string>& tables);
  // As L() without the report of a missing key; nothing when there is no table.
  static std::optional<std::string> L_(const std::string& key,
                                       const std::optional<std::string>& table);
  static std::optional<std::string> L_(const std::string& key,
                                       const std::vector<std::string>& tables);

  static std::optional<std::string> localizedStringForKey(const std::string& key,
                                                          const std::string& table);
  static std::optional<std::string> fallbackStringForKey(const std::string& key,
                                                         const std::string& table,
                                                         const std::string& localization);
  static std::vector<std::string> fallBackLocalizations();
  static bool englishContainsKey(const std::string& key, const std::string& table);

  // The process-wide tables. A program whose bundle is not the main one, and a test,
  // installs its own.
  static std::shared_ptr<StringTables> tables();
  static void setTables(std::shared_ptr<StringTables> tables);

  // Key-value access for bindings: "<table>.<key>" gives L(key, table); a path without
  // a '.' gives nothing, and so does every plain key. Values set are ignored.
  std::optional<std::string> valueForKeyPath(std::string_view path) const;
  std::optional<std::string> valueForKey(std::string_view key) const;
  void setValueForKey(const std::string& value, std::string_view key);
};

}  // namespace common
