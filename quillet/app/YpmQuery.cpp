/*
 * Extracts the p_pro and p_hlcs pairs from a URL's query and formats them, for example
 * "x?p_pro=7&q=1&p_hlcs=a" gives ypmQuery:{"p_pro":"7","p_hlcs":"a"} and a line end.
 */
#include "quillet/app/YpmQuery.h"

#include <array>
#include <vector>

namespace quillet::app {
namespace {

constexpr std::array<std::string_view, 2> kPrintedNames = {"p_pro", "p_hlcs"};

// Splits at every separator and keeps empty pieces: "a&&b" gives "a", "" and "b", and an empty
// text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Takes what lies after the first '?' up to the first '#'. Without a '?' the query is empty, and
// it then yields no fields.
std::string_view queryOf(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = url.substr(question + 1);
  return query.substr(0, query.find('#'));
}

}  // namespace

std::string YpmQuery::fields(std::string_view url) {
  std::string text;
  for (const std::string_view part : split(queryOf(url), '&')) {
    const auto pair = split(part, '=');
    // Example: "p_pro=1=2" splits into three pieces and is skipped, while "p_pro=" has an empty
    // value and is kept; repeated names are each printed.
    if (pair.size() != 2) continue;
    bool printed = false;
    for (const std::string_view name : kPrintedNames) printed = printed || pair[0] == name;
    if (!printed) continue;
    if (!text.empty()) text += ",";
    text += "\"" + std::string(pair[0]) + "\":\"" + std::string(pair[1]) + "\"";
  }
  return text;
}

std::string YpmQuery::line(std::string_view url) { return "ypmQuery:{" + fields(url) + "}\n"; }

}  // namespace quillet::app
