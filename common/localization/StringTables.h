#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/StringsFile.h"

namespace common {

// The string tables ("<table>.strings") of one bundle as the user's languages select
// them: the current localization's tables are read once and kept; the fallback
// localizations (the user's other languages, then English) are read on demand. A key
// that no table has is reported to the system log once.
class StringTables {
 public:
  StringTables(std::shared_ptr<const platform::Bundle> bundle,
               std::vector<std::string> preferredLanguages);

  // The text of `key` in the first of `tables` that has it, in the current
  // localization and then in each fallback localization; `key` itself when none has
  // it or `tables` is empty.
  std::string L(const std::string& key, const std::vector<std::string>& tables);
  // The same without the report of a missing key; nothing for an empty `tables`.
  std::optional<std::string> L_(const std::string& key, const std::vector<std::string>& tables);

  std::optional<std::string> localizedStringForKey(const std::string& key,
                                                   const std::string& table);
  std::optional<std::string> fallbackStringForKey(const std::string& key, const std::string& table,
                                                  const std::string& localization) const;
  bool englishContainsKey(const std::string& key, const std::string& table) const;

  const std::string& currentLocalization() const { return currentLocalization_; }
  // The user's languages in order, with "en" appended when missing, less the first
  // (which the current localization covers).
  const std::vector<std::string>& fallBackLocalizations() const { return fallBackLocalizations_; }

 private:
  std::optional<std::string> lookUp(const std::string& key, const std::vector<std::string>& tables,
                                    bool reportMissing);
  // The parsed table of one localization's file; nothing when the file is missing,
  // unreadable or broken (then `broken` holds why).
  std::optional<platform::StringsFile::Table> readTable(const std::string& table,
                                                        const std::string& localization,
                                                        std::string* broken) const;

  const std::shared_ptr<const platform::Bundle> bundle_;
  const std::string currentLocalization_;
  const std::vector<std::string> fallBackLocalizations_;

  std::mutex mutex_;
  std::map<std::string, platform::StringsFile::Table, std::less<>> stringTables_;
  std::set<std::string, std::less<>> reportedUnlocalizedKeys_;
};

}  // namespace common
