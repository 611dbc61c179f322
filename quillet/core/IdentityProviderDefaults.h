#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Logger.h"
#include "platform/runtime/UserDefaults.h"
#include "platform/runtime/Uuid.h"
#include "platform/sysinfo/HostFacts.h"
#include "quillet/contracts/IdentityProviding.h"

namespace quillet {

// The installation's identifier, shared with the installer's tools through the guid
// file of the product's folder, and the machine's hardware identifier. Both are fixed
// once the object is made, so any thread may read them.
class IdentityProviderDefaults final : public IdentityProviding {
 public:
  // The suite setting holding an identifier the agent generated itself.
  static constexpr const char* kInstallationIdentifierKey = "installationIdentifier";
  // Where the installer leaves the identifier, below the product's folder.
  static constexpr const char* kGuidFileName = "/config/guid";

  // `appSupportPath` is the product's folder (resolved, without a trailing slash). Ends
  // the process when the machine's hardware identifier cannot be read: the agent does
  // not run without one.
  IdentityProviderDefaults(const std::optional<std::string>& appSupportPath,
                           std::shared_ptr<platform::UserDefaults> defaults,
                           std::shared_ptr<platform::Logger> logger,
                           const platform::HostFacts& host = *platform::HostFacts::system());

  // The guid file's identifier; else the suite setting's; else a new one, kept in the
  // suite. Never fails.
  static platform::Uuid getInstallationUUID(const std::optional<std::string>& appSupportPath,
                                            platform::UserDefaults& defaults,
                                            platform::Logger& logger);

  platform::Uuid installationIdentifier() const override { return installationIdentifier_; }
  platform::Uuid hardwareIdentifier() const override { return hardwareIdentifier_; }

 private:
  static platform::Uuid hardwareUUID(const platform::HostFacts& host, platform::Logger& logger);

  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::shared_ptr<platform::Logger> logger_;
  const platform::Uuid installationIdentifier_;
  const platform::Uuid hardwareIdentifier_;
};

}  // namespace quillet
