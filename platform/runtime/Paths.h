#pragma once

#include <string>
#include <string_view>

namespace platform::paths {

// The product's fixed absolute paths ("/Library/Application Support/VyrTulnet/...",
// "/etc/pf.conf", ...) all live under one root prefix, taken from the environment
// variable VYRTULNET_ROOT (default "/"), so tests and the demo never touch the real
// system. The variable is read on every call: tests set it per case.
std::string root();

// Maps a product path to where it lives on this machine:
//   "/x/y"  -> <root>/x/y
//   "~/x/y" -> $HOME/x/y
// Anything else (a relative path) is returned unchanged.
std::string resolve(std::string_view productPath);

}  // namespace platform::paths
