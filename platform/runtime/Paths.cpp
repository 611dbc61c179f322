/*
 * Finds the root once under a lock, caches what the environment gave, and lets a test override
 * take its place; resolve maps product paths onto that root or onto the home folder.
 */
#include "platform/runtime/Paths.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform::paths {
namespace {

struct RootState {
  std::mutex mutex;
  std::optional<std::string> fromEnvironment;  // read on first use
  std::optional<std::string> override;         // set by TemporaryRoot
};

RootState& rootState() {
  static RootState state;
  return state;
}

std::string rootFromEnvironment() {
  const char* value = std::getenv("VYRTULNET_ROOT");
  // An unset or empty variable means "/"; trailing slashes go, so "/tmp/r//" becomes "/tmp/r",
  // while "/" alone stays.
  std::string result = (value && *value) ? value : "/";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

}  // namespace

std::string root() {
  RootState& state = rootState();
  std::lock_guard lock(state.mutex);
  if (state.override) return *state.override;
  // The variable is read once, so later changes of it are not seen here.
  if (!state.fromEnvironment) state.fromEnvironment = rootFromEnvironment();
  return *state.fromEnvironment;
}

std::string resolve(std::string_view productPath) {
  if (productPath.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    std::string result = (home && *home) ? home : "/";
    if (result.back() != '/') result += '/';
    result += productPath.substr(2);
    return result;
  }
  if (!productPath.starts_with('/')) return std::string(productPath);
  const std::string prefix = root();
  // With root "/", the path is returned as it is, so no "//" prefix appears.
  if (prefix == "/") return std::string(productPath);
  return prefix + std::string(productPath);
}

namespace detail {

std::optional<std::string> exchangeRootOverride(std::optional<std::string> root) {
  if (root) {
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    // Only an empty string lands here, and it means the system root.
    if (root->empty()) root = "/";
  }
  RootState& state = rootState();
  std::lock_guard lock(state.mutex);
  return std::exchange(state.override, std::move(root));
}

}  // namespace detail

}  // namespace platform::paths
