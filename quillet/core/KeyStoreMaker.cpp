/*
 * Implements make()'s retry ladder with an injectable opener, sleeper and coin: the default
 * constructor plugs in the key-value store opener and the two file-local helpers, so tests can
 * swap all three. Each attempt re-reads the identity's two identifiers and opens `appGroup` with
 * the same context. wipe() only adds error lines around wipeGroupContainer, which removes a
 * container relative to its parent folder.
 */
#include "quillet/core/KeyStoreMaker.h"

#include <filesystem>
#include <future>
#include <random>
#include <utility>

#include "platform/frameworks/QMX2KeyValueStore/KeyValueStoreKeyStore.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Fatal.h"
#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/RemoveFolder.h"
#include "quillet/core/StoreContext.h"

namespace quillet {
namespace {

// Every line is logged at error level under kLogFunction, with this helper's file and line as its
// source, not the caller's.
void logError(platform::Logger& logger, const std::string& message) {
  logger.write(platform::LogLevel::Error, KeyStoreMaker::kLogFunction, __FILE__, __LINE__, message);
}

// Blocks until the system clock runs the scheduled callback; waiting on the future keeps `woken`
// alive until set_value is called.
void sleepOnSystemClock(std::chrono::seconds pause) {
  std::promise<void> woken;
  platform::Clock::system()->scheduleAfter(pause, [&woken] { woken.set_value(); });
  woken.get_future().wait();
}

// Each thread seeds its own generator once from std::random_device on first use, so no lock is
// needed; each call gives 0 or 1.
int fairCoin() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 1)(generator);
}

}  // namespace

std::shared_ptr<KeyStoreMaker::KeyStoring> KeyStoreMaker::openKeyValueStore(
    const std::string& appGroup, std::string_view context,
    const platform::Uuid& installationIdentifier, const platform::Uuid& hardwareIdentifier) {
  // The store logs through the framework's own (the process-wide) logger.
  return platform::frameworks::qmx2keyvaluestore::KeyValueStoreKeyStore::create(
      kStoreVariant, appGroup, context, kStoreIdentifier, installationIdentifier,
      hardwareIdentifier);
}

KeyStoreMaker::KeyStoreMaker() : KeyStoreMaker(openKeyValueStore, sleepOnSystemClock, fairCoin) {}

KeyStoreMaker::KeyStoreMaker(Opener opener, Sleeper sleeper, CoinFlip coinFlip)
    : opener_(std::move(opener)), sleeper_(std::move(sleeper)), coinFlip_(std::move(coinFlip)) {}

std::shared_ptr<KeyStoreMaker::KeyStoring> KeyStoreMaker::attempt(const std::string& appGroup,
                                                                  const IdentityProviding& identity,
                                                                  std::string_view context) const {
  return opener_(appGroup, context, identity.installationIdentifier(),
                 identity.hardwareIdentifier());
}

std::shared_ptr<KeyStoreMaker::KeyStoring> KeyStoreMaker::make(
    const std::string& appGroup, const IdentityProviding& identity, platform::Logger& logger,
    std::string_view sharedSecretContext) const {
  if (auto store = attempt(appGroup, identity, sharedSecretContext)) return store;

  // Any nonzero flip means 2 seconds and zero means 1: a flip of 1 gives a pause of 2 and the line
  // "...retrying after 2 seconds".
  const int pause = 1 + (coinFlip_() != 0 ? 1 : 0);
  logError(logger, "Key-value store initialization failed, retrying after " +
                       std::to_string(pause) + " seconds");
  sleeper_(std::chrono::seconds(pause));
  if (auto store = attempt(appGroup, identity, sharedSecretContext)) return store;

  // The application group's container is wiped first; the root group's is wiped only if the
  // attempt after this one fails too.
  wipe(appGroup, "Key-value store initialization failed, deleting application persistent storage ",
       "Failed to delete application persistent storage ", logger);
  if (auto store = attempt(appGroup, identity, sharedSecretContext)) return store;

  wipe(kRootAppGroup, "Key-value store initialization failed, deleting root persistent storage ",
       "Failed to delete root persistent storage ", logger);
  if (auto store = attempt(appGroup, identity, sharedSecretContext)) return store;

  // Reached after the fourth failed attempt; platform::fatal ends the process, so make() never
  // hands back null.
  platform::fatal("could not create key store");
}

// Logs the deleting line with the container's path just before removal, and the failure line only
// on Wipe::failed; without a container nothing is logged, and if removal failed before the
// callback ran, the failure line carries no path.
void KeyStoreMaker::wipe(const std::string& group, std::string_view deletingLine,
                         std::string_view failedLine, platform::Logger& logger) {
  std::string path;
  const Wipe result = wipeGroupContainer(group, [&](const std::string& found) {
    path = found;
    logError(logger, std::string(deletingLine) + path);
  });
  if (result == Wipe::failed) logError(logger, std::string(failedLine) + path);
}

KeyStoreMaker::Wipe KeyStoreMaker::wipeGroupContainer(
    const std::string& group, const std::function<void(const std::string& path)>& beforeRemoving) {
  // Only plain folder names are wiped: not even one that merely holds "..".
  const auto found =
      group.find("..") == std::string::npos ? platform::GroupContainer::path(group) : std::nullopt;
  // A name holding ".." anywhere, such as "a..b", counts as having no container, so nothing is
  // removed or logged.
  if (!found) return Wipe::noContainer;
  const std::filesystem::path path(*found);
  // The parent folder and the last path component are passed separately, so removal happens within
  // the folder of group containers.
  switch (platform::removeFolderWithin(path.parent_path(), path.filename(),
                                       [&] { beforeRemoving(*found); })) {
    case platform::FolderRemoval::missing:
      return Wipe::noContainer;
    case platform::FolderRemoval::removed:
      return Wipe::removed;
    case platform::FolderRemoval::failed:
      break;
  }
  return Wipe::failed;
}

std::shared_ptr<platform::frameworks::qmx2core::KeyStoring> makeKeyStore(
    const std::string& appGroup, const IdentityProviding& identity, platform::Logger& logger,
    std::string_view sharedSecretContext) {
  if (appGroup == kStoreContextGroup) {
    platform::fatal("key store group must differ from the store context group " + appGroup);
  }
  return KeyStoreMaker().make(appGroup, identity, logger, sharedSecretContext);
}

}  // namespace quillet
