/*
 * StringTables finds a key across a list of tables, first in the bundle's current localization and
 * then in each fallback language. Tables parsed for the current localization are cached by name;
 * fallback and English reads go to the file every time. mutex_ guards the cache and the set of
 * keys already reported missing, and files are read and parsed outside it.
 */
#include "common/localization/StringTables.h"

#include <syslog.h>

#include "platform/runtime/ReadFile.h"
#include "platform/runtime/SysLog.h"

namespace common {
namespace {

constexpr const char* kEnglish = "en";
// Older bundles name their English folder in words.
constexpr const char* kEnglishInWords = "English";

// Appends "en" if absent, then drops the first entry: {"fr","de"} gives {"de","en"}, {"en","fr"}
// gives {"fr"}, and an empty list gets "en" and then loses it, giving none.
std::vector<std::string> fallbacksFor(std::vector<std::string> languages) {
  if (std::find(languages.begin(), languages.end(), kEnglish) == languages.end()) {
    languages.emplace_back(kEnglish);
  }
  languages.erase(languages.begin());
  return languages;
}

}  // namespace

// bundle_ and preferredLanguages are read by later initializers, so bundle_ must stay declared
// before currentLocalization_, and currentLocalization_ before fallBackLocalizations_, which moves
// the languages away.
StringTables::StringTables(std::shared_ptr<const platform::Bundle> bundle,
                           std::vector<std::string> preferredLanguages)
    : bundle_(std::move(bundle)),
      currentLocalization_(bundle_->preferredLocalization(preferredLanguages)),
      fallBackLocalizations_(fallbacksFor(std::move(preferredLanguages))) {}

std::string StringTables::L(const std::string& key, const std::vector<std::string>& tables) {
  return lookUp(key, tables, true).value_or(key);
}

std::optional<std::string> StringTables::L_(const std::string& key,
                                            const std::vector<std::string>& tables) {
  // Only an empty table list gives nothing; otherwise a missing key comes back as the key itself.
  if (tables.empty()) return std::nullopt;
  return lookUp(key, tables, false).value_or(key);
}

std::optional<std::string> StringTables::lookUp(const std::string& key,
                                                const std::vector<std::string>& tables,
                                                bool reportMissing) {
  if (tables.empty()) return std::nullopt;
  for (const std::string& table : tables) {
    if (auto text = localizedStringForKey(key, table)) return text;
  }
  // The report comes when the current localization misses, even if a fallback then finds the text,
  // and only once per key whatever the tables.
  if (reportMissing) {
    bool firstReport = false;
    {
      std::lock_guard lock(mutex_);
      firstReport = reportedUnlocalizedKeys_.insert(key).second;
    }
    if (firstReport) {
      platform::syslogf(LOG_NOTICE, "String not localized (key '%s' in '%s')", key.c_str(),
                        tables.front().c_str());
    }
  }
  // Language first, table second: the second table in the first fallback language
  // wins over the first table in the second.
  for (const std::string& localization : fallBackLocalizations_) {
    for (const std::string& table : tables) {
      if (auto text = fallbackStringForKey(key, table, localization)) return text;
    }
  }
  return std::nullopt;
}

// Gives nothing both when no file is found or read and when parsing fails; callers tell these
// apart by whether `broken` was filled.
std::optional<platform::StringsFile::Table> StringTables::readTable(const std::string& table,
                                                                    const std::string& localization,
                                                                    std::string* broken) const {
  const auto path = bundle_->pathForResource(table, "strings", localization);
  if (!path) return std::nullopt;
  const auto contents = platform::readFile(*path);
  if (!contents) return std::nullopt;
  return platform::StringsFile::parse(*contents, broken);
}

std::optional<std::string> StringTables::localizedStringForKey(const std::string& key,
                                                               const std::string& table) {
  {
    std::lock_guard lock(mutex_);
    // A cached table answers even for an absent key; a table that failed to read is never cached,
    // so it is retried on each call.
    if (const auto cached = stringTables_.find(table); cached != stringTables_.end()) {
      const auto found = cached->second.find(key);
      if (found == cached->second.end()) return std::nullopt;
      return found->second;
    }
  }
  std::string broken;
  auto parsed = readTable(table, currentLocalization_, &broken);
  if (!parsed) {
    if (!broken.empty()) {
      platform::syslogf(LOG_ERR, "String table %s broken: %s", table.c_str(), broken.c_str());
    }
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (const auto found = parsed->find(key); found != parsed->end()) text = found->second;
  // Two threads may both parse the same table; try_emplace keeps the one stored first, and each
  // returns the text from its own parse.
  std::lock_guard lock(mutex_);
  stringTables_.try_emplace(table, std::move(*parsed));
  return text;
}

std::optional<std::string> StringTables::fallbackStringForKey(
    const std::string& key, const std::string& table, const std::string& localization) const {
  std::string broken;
  auto parsed = readTable(table, localization, &broken);
  // Only an absent table, not a broken one, leads to the language code: "fr-FR" is retried as
  // "fr", while a tag shorter than two characters is logged as an error.
  if (!parsed && broken.empty()) {
    // No folder for the full tag: try its language code ("fr" for "fr-FR").
    if (localization.size() < 2) {
      broken = "no language code in '" + localization + "'";
    } else {
      parsed = readTable(table, localization.substr(0, 2), &broken);
    }
  }
  if (!parsed) {
    if (!broken.empty()) {
      platform::syslogf(LOG_ERR, "String table %s broken for localization %s: %s", table.c_str(),
                        localization.c_str(), broken.c_str());
    }
    return std::nullopt;
  }
  const auto found = parsed->find(key);
  if (found == parsed->end()) return std::nullopt;
  return found->second;
}

bool StringTables::englishContainsKey(const std::string& key, const std::string& table) const {
  std::string broken;
  auto parsed = readTable(table, kEnglishInWords, &broken);
  // The "en" folder is tried only when no "English" table exists and none was broken.
  if (!parsed && broken.empty()) parsed = readTable(table, kEnglish, &broken);
  if (!parsed) {
    if (!broken.empty()) {
      platform::syslogf(LOG_ERR, "String table %s broken for localization %s: English",
                        table.c_str(), broken.c_str());
    }
    return false;
  }
  return parsed->contains(key);
}

}  // namespace common
