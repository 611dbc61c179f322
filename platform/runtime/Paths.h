#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::paths {

// The product's fixed absolute paths ("/Library/Application Support/VyrTulnet/...",
// "/etc/pf.conf", ...) all live under one root prefix, taken from the environment
// variable VYRTULNET_ROOT (default "/") when the process first asks for it, so tests
// and the demo never touch the real system. Later changes of the variable reach only
// the child processes started after them; tests set the root with
// platform::testing::TemporaryRoot.
std::string root();

// Maps a product path to where it lives on this machine:
//   "/x/y"  -> <root>/x/y
//   "~/x/y" -> $HOME/x/y
// Anything else (a relative path) is returned unchanged.
std::string resolve(std::string_view productPath);

namespace detail {
// For platform::testing::TemporaryRoot only: makes `root` the root (nothing: the one
// from the environment again) and returns the one it replaces.
std::optional<std::string> exchangeRootOverride(std::optional<std::string> root);
}  // namespace detail

}  // namespace platform::paths
