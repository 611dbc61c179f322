/*
 * Resolves two identifiers when the provider is built: an installation UUID and the machine's
 * hardware UUID. The installation UUID is taken from the guid file under the application-support
 * path, else from the suite setting, else generated at random. The hardware UUID must parse from
 * the host's answer, or the process stops.
 */
#include "quillet/core/IdentityProviderDefaults.h"

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/runtime/Fatal.h"
#include "platform/runtime/ReadFile.h"

namespace quillet {
namespace {

// A guid file is one line; anything much longer is not one.
constexpr std::size_t kMaxGuidFileBytes = 4096;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  // Example: "\n ABC \n" gives first 2 and last 4, so substr(2, 3) is "ABC"; text of only spaces
  // yields an empty view.
  return text.substr(first, last - first + 1);
}

std::optional<platform::Uuid> uuidFromGuidFile(const std::string& appSupportPath) {
  std::string contents;
  // Any read failure leaves the file unused, and the lookup falls through to the settings.
  if (platform::readRegularFile(appSupportPath + IdentityProviderDefaults::kGuidFileName,
                                kMaxGuidFileBytes, contents)) {
    return std::nullopt;
  }
  return platform::Uuid::fromString(trimmed(contents));
}

// A version 4 (random) UUID from the system's secure random source.
platform::Uuid randomUuid() {
  const auto generated = platform::Uuid::random();
  if (!generated) platform::fatal("No random bytes for an installation identifier");
  return *generated;
}

}  // namespace

IdentityProviderDefaults::IdentityProviderDefaults(const std::optional<std::string>& appSupportPath,
                                                   std::shared_ptr<platform::UserDefaults> defaults,
                                                   std::shared_ptr<platform::Logger> logger,
                                                   const platform::HostFacts& host)
    : defaults_(std::move(defaults)),
      logger_(std::move(logger)),
      installationIdentifier_(getInstallationUUID(appSupportPath, *defaults_, *logger_)),
      hardwareIdentifier_(hardwareUUID(host, *logger_)) {}

platform::Uuid IdentityProviderDefaults::getInstallationUUID(
    const std::optional<std::string>& appSupportPath, platform::UserDefaults& defaults,
    platform::Logger& logger) {
  if (appSupportPath) {
    if (auto fromFile = uuidFromGuidFile(*appSupportPath)) return *fromFile;
  }
  if (const auto stored = defaults.stringForKey(kInstallationIdentifierKey)) {
    // A stored string that does not parse as a UUID is ignored and replaced by a fresh one below.
    if (auto fromSuite = platform::Uuid::fromString(*stored)) return *fromSuite;
  }
  logger.warning("Generating installation identifier");
  const platform::Uuid generated = randomUuid();
  // Storing and synchronizing at once keeps the generated value for later runs that find no guid
  // file.
  defaults.setObject(platform::PropertyValue(generated.uuidString()), kInstallationIdentifierKey);
  defaults.synchronize();
  return generated;
}

platform::Uuid IdentityProviderDefaults::hardwareUUID(const platform::HostFacts& host,
                                                      platform::Logger& logger) {
  if (auto uuid = platform::Uuid::fromString(host.hardwareUuid())) return *uuid;
  logger.error("Could not initialize H identity");
  platform::fatal("Could not initialize H idenitity");
}

}  // namespace quillet
