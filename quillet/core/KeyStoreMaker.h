#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/frameworks/QMX2Core/KeyStoring.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/Uuid.h"
#include "quillet/contracts/IdentityProviding.h"

namespace quillet {

// Opens the networking clients' key store, the one start-up step that recovers from a
// failure: after a failed open it pauses 1 or 2 seconds and tries again, then wipes the
// application group's container, then the root group's, each followed by one more try,
// and ends the process when the fourth try fails too. Blocks the calling thread while
// it pauses.
class KeyStoreMaker {
 public:
  using KeyStoring = platform::frameworks::qmx2core::KeyStoring;
  // Opens the store of `appGroup` for the given identifiers; null when it cannot.
  using Opener = std::function<std::shared_ptr<KeyStoring>(
      const std::string& appGroup, std::string_view context,
      const platform::Uuid& installationIdentifier, const platform::Uuid& hardwareIdentifier)>;
  // Blocks the calling thread for the given time.
  using Sleeper = std::function<void(std::chrono::seconds)>;
  // 0 or 1, uniformly.
  using CoinFlip = std::function<int()>;

  static constexpr const char* kRootAppGroup = "58QKT2ZV1M.group.com.trunex.osx";
  static constexpr int kStoreVariant = 3;
  static constexpr const char* kStoreIdentifier = "default";
  // The function the error lines name.
  static constexpr const char* kLogFunction =
      "makeKeyStore(appGroup:identity:logger:sharedSecretContext:)";

  enum class Wipe { noContainer, removed, failed };

  // The key-value store of `appGroup`, variant kStoreVariant, store kStoreIdentifier.
  static std::shared_ptr<KeyStoring> openKeyValueStore(const std::string& appGroup,
                                                       std::string_view context,
                                                       const platform::Uuid& installationIdentifier,
                                                       const platform::Uuid& hardwareIdentifier);

  // The defaults open the key-value store, sleep on the system clock and flip a fair
  // coin.
  KeyStoreMaker();
  KeyStoreMaker(Opener opener, Sleeper sleeper, CoinFlip coinFlip);

  std::shared_ptr<KeyStoring> make(const std::string& appGroup, const IdentityProviding& identity,
                                   platform::Logger& logger,
                                   std::string_view sharedSecretContext) const;

  // Removes the container folder of `group` and everything in it, without following a
  // link anywhere: the group must be a plain folder name, resolved under the one folder
  // of group containers; a link in the container's own place is refused, links inside
  // it are removed, not followed. `beforeRemoving` receives the container's path once
  // a container is found, before anything is removed.
  static Wipe wipeGroupContainer(
      const std::string& group, const std::function<void(const std::string& path)>& beforeRemoving);

 private:
  std::shared_ptr<KeyStoring> attempt(const std::string& appGroup,
                                      const IdentityProviding& identity,
                                      std::string_view context) const;
  static void wipe(const std::string& group, std::string_view deletingLine,
                   std::string_view failedLine, platform::Logger& logger);

  Opener opener_;
  Sleeper sleeper_;
  CoinFlip coinFlip_;
};

// KeyStoreMaker with its defaults. Refuses (ends the process) an `appGroup` equal to the
// store context's group, whose seed files a wipe would take with it.
std::shared_ptr<platform::frameworks::qmx2core::KeyStoring> makeKeyStore(
    const std::string& appGroup, const IdentityProviding& identity, platform::Logger& logger,
    std::string_view sharedSecretContext);

}  // namespace quillet
