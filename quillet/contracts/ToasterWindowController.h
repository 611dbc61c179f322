#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/runtime/Error.h"

namespace quillet {

// The process's one toaster: a small window that shows one messaging page for a while.
// Every call comes on the main thread.
class ToasterWindowController {
 public:
  using Url = std::string;
  // Receives the page's result code or a load error; answers whether the toaster stays.
  using Handler = std::function<bool(std::int64_t code, platform::OptionalError error)>;

  // No retry budget for openUrl.
  static constexpr std::int32_t kNoRetry = -1;

  virtual ~ToasterWindowController() = default;

  virtual bool instantiated() const = 0;
  virtual void openUrl(Url url) = 0;
  virtual void openUrl(Url url, Handler handler) = 0;
  // `retryTimeout` in seconds, or kNoRetry.
  virtual void openUrl(Url url, std::int32_t retryTimeout, Handler handler) = 0;
  // Orders the toaster out, animated.
  virtual void close() = 0;
  // The address shown while the toaster is visible.
  virtual std::optional<Url> url() const = 0;
  virtual bool isMenubarIconVisible() const = 0;
  // The owner (else the name) of the first on-screen window that fills the toaster's
  // screen, "Dock" aside; nothing when there is none.
  virtual std::optional<std::string> detectFullScreenMode() const = 0;
};

}  // namespace quillet
