/*
 * Builds the addresses of the messaging pages from three sources: the install-time file and the
 * suite defaults, read once by `make`; the bundle's version and "YPM" keys, read once by the
 * constructor, which ends the process when any is missing or malformed; and per-call state from
 * the clock, the defaults, the weak VPN connection and the locale. `commonQueryItems` gathers the
 * shared pairs. `urlWithElement` puts the action and element before them and extras after them.
 * `urlWithQuery` then joins everything onto the base address and checks that it parses. Every
 * completion runs before the builder returns.
 */
#include "quillet/messaging/YPMURL.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "platform/runtime/Fatal.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ReadFile.h"
#include "quillet/contracts/VpnConnection.h"
#include "quillet/core/HalcyraErrorDomain.h"
#include "quillet/messaging/WebAddress.h"

namespace quillet::messaging {
namespace {

using WallTime = platform::Clock::WallTime;

// One message for every bundle failure, including a malformed version component, so a crash report
// cannot tell which key was wrong.
constexpr const char* kBundleInfoFailure = "could not load bundle info userAgentProduct";
constexpr const char* kLastMessagingTimeKey = "lastMessagingTime";
constexpr const char* kShowMarketingOffersKey = "showMarketingOffers";
constexpr const char* kPpiIdKey = "ppiId";
// Divisor for "p_age": the age in whole seconds divided with integer division, so 90000 s gives 1
// day.
constexpr std::int64_t kSecondsPerDay = 86400;

// Fractional seconds, so a stored messaging time keeps its sub-second part and compares exactly
// against the install-time bound.
double secondsSince1970(WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The duration_cast truncates toward zero to the clock's tick, so a round trip through
// `secondsSince1970` can lose sub-tick precision.
WallTime wallTimeFromSeconds(double seconds) {
  return WallTime(std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(seconds)));
}

std::int64_t wholeSeconds(platform::Clock::Duration span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

// Ends the process when the key is absent or not a string. The returned reference points into the
// bundle's value, so callers copy it or use it only while the bundle is held.
const std::string& requiredString(const platform::PropertyValue* value) {
  const std::string* text = value ? value->asString() : nullptr;
  if (text == nullptr) platform::fatal(kBundleInfoFailure);
  return *text;
}

// The whole text must be one base-10 integer: "12" gives 12, while "", "1a", "1.2" and
// out-of-range values end the process. from_chars also accepts a leading "-".
std::int64_t decimalComponent(std::string_view text) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    platform::fatal(kBundleInfoFailure);
  }
  return number;
}

// The same six characters that isspace accepts in the C locale, fixed here so the process locale
// cannot change trimming.
bool isTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// The install time falls back to the clock's now when the file is missing or unusable. ppiId is
// only looked up when defaults were supplied.
std::shared_ptr<YPMURL> YPMURL::make(Services services) {
  const WallTime now = services.clock->wallNow();
  Installation installation;
  installation.installTime =
      installTimeFromText(platform::readFile(platform::paths::resolve(kInstallTimePath)), now);
  if (services.defaults) installation.ppiId = services.defaults->stringForKey(kPpiIdKey);
  return create(std::move(services), std::move(installation));
}

std::shared_ptr<YPMURL> YPMURL::create(Services services, Installation installation) {
  return std::shared_ptr<YPMURL>(new YPMURL(std::move(services), std::move(installation)));
}

// Example: " 1000.5\n" trims to "1000.5" and gives 1000.5 s after 1970. No text, "", "1 2",
// "12abc", "-5", "inf" and anything beyond now plus the slack all give `now`.
WallTime YPMURL::installTimeFromText(std::optional<std::string> text, WallTime now) {
  if (!text) return now;
  std::string_view trimmed = *text;
  while (!trimmed.empty() && isTrimmedSpace(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && isTrimmedSpace(trimmed.back())) trimmed.remove_suffix(1);
  // Rejecting inner whitespace, NULs and non-ASCII bytes here means that strtod never stops early
  // on them. "1 2" would otherwise parse as 1.
  if (trimmed.empty() || std::any_of(trimmed.begin(), trimmed.end(), [](unsigned char c) {
        return c >= 0x80 || isTrimmedSpace(static_cast<char>(c)) || c == 0;
      })) {
    return now;
  }
  // The POSIX locale, whatever the process's: the file is written with a "." fraction.
  const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // If the C locale cannot be created, the file is ignored rather than parsed under the process
  // locale.
  if (posix == static_cast<locale_t>(nullptr)) return now;
  // strtod_l needs a NUL-terminated buffer, which the trimmed view is not.
  const std::string owned(trimmed);
  char* end = nullptr;
  const double seconds = strtod_l(owned.c_str(), &end, posix);
  freelocale(posix);
  // Any unconsumed character, such as the "abc" in "12abc", makes the whole file invalid.
  if (end != owned.c_str() + owned.size()) return now;
  // Far past or future times would overflow the clock's range and skew every age.
  if (!std::isfinite(seconds) || seconds < 0 ||
      seconds > secondsSince1970(now + kInstallTimeSlack)) {
    return now;
  }
  return wallTimeFromSeconds(seconds);
}

// hwid_ is initialised in the member list from the identity service, which therefore must be
// non-null. The remaining fields are filled from the bundle below.
YPMURL::YPMURL(Services services, Installation installation)
    : services_(std::move(services)),
      installation_(std::move(installation)),
      hwid_(services_.identity->hardwareIdentifier().uuidString()) {
  const auto bundle = services_.bundle ? services_.bundle : platform::Bundle::main();
  if (!bundle) platform::fatal(kBundleInfoFailure);
  const std::string& shortVersion =
      requiredString(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"));
  productVersionBuild_ = requiredString(bundle->objectForInfoDictionaryKey("CFBundleVersion"));
  // "YPM" must be a dictionary holding an integer "ProductID" and a string "URL", which becomes
  // the base address of every page.
  const platform::PropertyValue* ypm = bundle->objectForInfoDictionaryKey("YPM");
  if (ypm == nullptr || ypm->asDictionary() == nullptr) platform::fatal(kBundleInfoFailure);
  const platform::PropertyValue* productId = ypm->find("ProductID");
  if (productId == nullptr || !productId->asInteger()) platform::fatal(kBundleInfoFailure);
  productId_ = *productId->asInteger();
  cdnAddress_ = requiredString(ypm->find("URL"));

  // "5.12.3" gives major 5 and minor 12. "5.12" also gives minor 12, because find returns npos and
  // substr keeps the rest. "5" and "5." end the process.
  const std::string_view version = shortVersion;
  const auto firstDot = version.find('.');
  if (firstDot == std::string_view::npos) platform::fatal(kBundleInfoFailure);
  const std::string_view rest = version.substr(firstDot + 1);
  productVersionMajor_ = decimalComponent(version.substr(0, firstDot));
  productVersionMinor_ = decimalComponent(rest.substr(0, rest.find('.')));
}

// The mutex guards only this weak pointer. Every other member is set before construction returns
// and is never written again.
std::weak_ptr<VpnConnection> YPMURL::vpnConnection() const {
  std::lock_guard lock(mutex_);
  return vpnConnection_;
}

void YPMURL::setVpnConnection(std::weak_ptr<VpnConnection> connection) {
  std::lock_guard lock(mutex_);
  vpnConnection_ = std::move(connection);
}

// The value is read as a double, then as an integer, then defaults to 0, which is 1970. Taking the
// max with the install time means that when nothing is stored, the age runs from installation.
WallTime YPMURL::lastMessagingTime() const {
  const double stored =
      services_.defaults->doubleForKey(kLastMessagingTimeKey)
          .value_or(static_cast<double>(
              services_.defaults->integerForKey(kLastMessagingTimeKey).value_or(0)));
  return std::max(installation_.installTime, wallTimeFromSeconds(stored));
}

// Stored as fractional seconds, which the double branch of `lastMessagingTime` reads back first.
void YPMURL::setLastMessagingTime(WallTime time) {
  services_.defaults->setObject(platform::PropertyValue(secondsSince1970(time)),
                                kLastMessagingTimeKey);
}

// The order of the pairs is the order of the query. "p_lsm" uses the clamped `lastMessagingTime`,
// so it never exceeds the install age in seconds.
YPMURL::QueryItems YPMURL::commonQueryItems() const {
  const WallTime now = services_.clock->wallNow();
  QueryItems items;
  items.emplace_back("p_pro", std::to_string(productId_));
  items.emplace_back(
      "p_age", std::to_string(wholeSeconds(now - installation_.installTime) / kSecondsPerDay));
  items.emplace_back("p_lsm", std::to_string(wholeSeconds(now - lastMessagingTime())));
  if (installation_.installationType) {
    items.emplace_back("p_hls", std::to_string(*installation_.installationType));
  }
  const auto connection = vpnConnection().lock();
  // "1" only when the connection is still alive and reports connected. A released connection
  // counts as "0".
  items.emplace_back("p_hlcs", connection && connection->connected().value() ? "1" : "0");
  items.emplace_back("p_lng", services_.webLocale->lng());
  std::string lid = services_.webLocale->reglid();
  // ASCII-only lowercasing, so the result does not depend on the process locale.
  std::transform(lid.begin(), lid.end(), lid.begin(), [](unsigned char c) {
    return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  });
  items.emplace_back("p_lid", std::move(lid));
  items.emplace_back("p_alp", "1");
  items.emplace_back("p_hid", hwid_);
  items.emplace_back("p_vep", std::to_string(productVersionMajor_));
  items.emplace_back("p_ves", std::to_string(productVersionMinor_));
  items.emplace_back("p_vbd", productVersionBuild_);
  // "p_bld" and "p_ads" are omitted, not sent empty, when the id or the boolean setting is absent.
  if (installation_.ppiId) items.emplace_back("p_bld", *installation_.ppiId);
  if (const auto offers = services_.defaults->boolForKey(kShowMarketingOffersKey)) {
    items.emplace_back("p_ads", *offers ? "1" : "0");
  }
  return items;
}

// With no items the result is the base address followed by a bare "?". Each key and value is
// encoded separately, so only the joining "&" and "=" stay literal.
std::optional<YPMURL::Url> YPMURL::urlWithQuery(const QueryItems& items) const {
  std::string text = cdnAddress_ + "?";
  bool first = true;
  for (const auto& [key, value] : items) {
    if (!first) text += '&';
    first = false;
    text += percentEncodeQueryComponent(key);
    text += '=';
    text += percentEncodeQueryComponent(value);
  }
  if (!WebAddress::parse(text)) return std::nullopt;
  return text;
}

// Pairs are appended, never merged. An extra parameter with the same key as a common one produces
// two pairs, in the order action, p_elm, common pairs, extras, p_hlvpn.
void YPMURL::urlWithElement(std::int64_t element, std::optional<Parameters> additionalParams,
                            Completion completion) {
  QueryItems items{{"action", "1"}, {"p_elm", std::to_string(element)}};
  for (auto& item : commonQueryItems()) items.push_back(std::move(item));
  if (additionalParams) {
    for (const auto& [key, value] : *additionalParams) items.emplace_back(key, value);
  }
  if (services_.hlcManager) {
    if (auto name = services_.hlcManager->persistedVpnName()) {
      items.emplace_back("p_hlvpn", std::move(*name));
    }
  }
  // An address that does not parse goes out as neither address nor error.
  completion(urlWithQuery(items), std::nullopt);
}

// These wrappers differ only in the element number passed, with no extra parameters.
void YPMURL::appLaunchedURL(Completion completion) {
  urlWithElement(kAppLaunchedElement, std::nullopt, std::move(completion));
}

void YPMURL::connectedURL(Completion completion) {
  urlWithElement(kConnectedElement, std::nullopt, std::move(completion));
}

void YPMURL::tutorialURL(Completion completion) {
  urlWithElement(kTutorialElement, std::nullopt, std::move(completion));
}

void YPMURL::bannerURL(Completion completion) {
  urlWithElement(kBannerElement, std::nullopt, std::move(completion));
}

void YPMURL::decisionURL(Completion completion) {
  urlWithElement(kDecisionElement, std::nullopt, std::move(completion));
}

// Always answers with the YPM-not-used error and never with an address.
void YPMURL::unsecuredWiFiToasterURL(Completion completion) {
  completion(std::nullopt, HalcyraErrorDomain::make(HalcyraErrorDomain::kYpmNotUsed,
                                                    "YPM not used in application flow"));
}

}  // namespace quillet::messaging
