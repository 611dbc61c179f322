#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/testing/TemporaryDirectory.h"

namespace platform::testing {

// Runs a test under a fresh root: makes a temporary folder and makes it the product's
// root (platform::paths), and its VYRTULNET_ROOT for the child processes the test
// starts. The destructor gives back the previous root and variable and removes the
// folder. With `withHome`, $HOME (and so "~/" paths) is the root's "home" folder too,
// which is not made: what the product keeps there it makes itself.
// Tests only: the root and the environment are shared by every thread of the process.
class TemporaryRoot {
 public:
  struct Options {
    bool withHome = false;
  };

  TemporaryRoot();
  explicit TemporaryRoot(Options options);
  ~TemporaryRoot();
  TemporaryRoot(const TemporaryRoot&) = delete;
  TemporaryRoot& operator=(const TemporaryRoot&) = delete;

  // The root folder.
  const std::string& path() const { return directory_.path(); }
  // `relative` joined to the root folder.
  std::string operator/(const std::string& relative) const { return directory_ / relative; }
  // Where the product path `productPath` ("/x/y" or "~/x") lives under this root.
  std::string resolve(std::string_view productPath) const;
  // The home folder when made withHome, else empty.
  const std::string& home() const { return home_; }

 private:
  TemporaryDirectory directory_;
  std::string home_;
  std::optional<std::string> previousRoot_;
  std::optional<std::string> previousRootVariable_;
  std::optional<std::string> previousHomeVariable_;
};

}  // namespace platform::testing
