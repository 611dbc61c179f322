/*
 * Runs one pemmit-send invocation against the telemetry library's C interface. It reads the
 * installation's identifier and cookie tag, describes the product with them, and sets the library
 * up with the cache path; nothing is enqueued if that set-up fails. Arguments are then walked in
 * order, so a VPN name applies only to the events after it. The run ends with a flush and the
 * library's teardown.
 */
#include "pemmit-send/CommandLine.h"

#include <sys/stat.h>

#include <cctype>
#include <optional>
#include <string_view>

#include "pemmit-send/EventName.h"
#include "pemmit-send/Pemmit.h"
#include "pemmit-send/ProductInfo.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ReadFile.h"

namespace pemmit {
namespace {

constexpr std::string_view kVpnNamePrefix = "--vpnname=";
constexpr std::string_view kEventPrefix = "--event=";
// The tag is kept in a buffer of 256 bytes where the product was first built, so no
// installation has a longer one; a longer tag is left out rather than sent cut.
constexpr std::size_t kMaxCookieTagBytes = 255;

// Strips whitespace at both ends; the cast to unsigned char keeps std::isspace defined for bytes
// above 127.
std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The installation identifier; it may be empty.
std::optional<std::string> readGuid(const std::string& path) {
  // A file that cannot be read gives nothing, but an empty or all-whitespace file gives an empty
  // string, which still reaches the identity as a non-null guid.
  const auto contents = platform::readFile(path);
  if (!contents) return std::nullopt;
  return trimmed(*contents);
}

// The cookie tag; nothing when empty.
std::optional<std::string> readCookieTag(const std::string& path) {
  const auto contents = platform::readFile(path);
  if (!contents) return std::nullopt;
  std::string tag = trimmed(*contents);
  // A tag of 300 bytes after trimming is dropped whole, so the product gets no partner id and
  // events get no cookie parameter.
  if (tag.empty() || tag.size() > kMaxCookieTagBytes) return std::nullopt;
  return tag;
}

// Any path that stat can reach counts, whether folder or file.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

CommandLine::Files CommandLine::Files::installed() {
  return Files{
      platform::paths::resolve("/Library/Application Support/VyrTulnet"),
      platform::paths::resolve("/Library/Application Support/VyrTulnet/config/guid"),
      platform::paths::resolve("/Library/Application Support/VyrTulnet/config/cookie.tag"),
      platform::paths::resolve("/Library/Application Support/VyrTulnet/config/pemmit.cache"),
  };
}

CommandLine::CommandLine(Files files, Deployment deployment)
    : files_(std::move(files)), deployment_(std::move(deployment)) {}

int CommandLine::run(std::span<const std::string> arguments, std::ostream& errors) const {
  const std::optional<std::string> guid = readGuid(files_.guid);
  const std::optional<std::string> cookieTag = readCookieTag(files_.cookieTag);

  pemmit_product_info product;
  product.code = kProductCode;
  product.version = kProductVersion.data();
  product.version_length = kProductVersion.size();
  product.build = kBuildNumber;
  product.installed = exists(files_.productFolder) ? 1 : 0;
  // The pointer stays valid because cookieTag lives until run returns.
  product.partner_id = cookieTag ? cookieTag->c_str() : nullptr;

  pemmit_config config;
  config.path = files_.cache.c_str();

  if (pemmit_init(product, config, deployment_) != 0) {
    errors << "pemmit_init() failed.";
    return 1;
  }

  pemmit_identity_info identity;
  identity.guid = guid ? guid->c_str() : nullptr;
  // Declared outside the loop so the vpn_name pointer stays valid for every later event; each new
  // name is pointed to again right after it is stored.
  std::optional<std::string> vpnName;

  const pemmit_param cookieParameter{kCookieTagParameter, cookieTag ? cookieTag->c_str() : nullptr,
                                     0};
  pemmit_event_info event;
  if (cookieTag) {
    event.params = &cookieParameter;
    event.param_count = 1;
  }

  int status = 0;
  for (const std::string& argument : arguments) {
    const std::string_view text = argument;
    if (text.starts_with(kVpnNamePrefix)) {
      vpnName = std::string(text.substr(kVpnNamePrefix.size()));
      identity.vpn_name = vpnName->c_str();
    } else if (text.starts_with(kEventPrefix)) {
      const auto types = parseEventName(text.substr(kEventPrefix.size()));
      if (!types) {
        errors << "Invalid event name '" << argument << "'\n";
        status = 1;
        // A bad name skips only its own event: later arguments are still handled, and the exit
        // status stays 1.
        continue;
      }
      event.types = types->data();
      event.type_count = types->size();
      pemmit_enqueue_event(identity, event, 0);
    }
  }

  // Reached even when some event names were invalid.
  pemmit_flush();
  pemmit_fini();
  return status;
}

}  // namespace pemmit
