#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"

namespace quillet {

class VpnConnection;

// Builds the in-product messaging addresses. A completion runs exactly once, possibly
// on another thread than the caller's; callers that touch views hop to the main queue.
class YPMURL {
 public:
  using Url = std::string;
  using Completion = std::function<void(std::optional<Url> url, platform::OptionalError error)>;
  using Parameters = std::map<std::string, std::string>;

  // Installation type of a standalone installation.
  static constexpr std::int64_t kStandaloneInstallation = 1;

  virtual ~YPMURL() = default;

  // The address of `element` with `additionalParams` among its query pairs.
  virtual void urlWithElement(std::int64_t element, std::optional<Parameters> additionalParams,
                              Completion completion) = 0;
  virtual void appLaunchedURL(Completion completion) = 0;
  virtual void connectedURL(Completion completion) = 0;
  virtual void tutorialURL(Completion completion) = 0;
  virtual void bannerURL(Completion completion) = 0;
  virtual void decisionURL(Completion completion) = 0;
  // Never has an address: completes on the caller's thread with an error.
  virtual void unsecuredWiFiToasterURL(Completion completion) = 0;

  virtual platform::Clock::WallTime installTime() const = 0;
  virtual std::optional<std::int64_t> installationType() const = 0;
  virtual std::weak_ptr<VpnConnection> vpnConnection() const = 0;
  virtual void setVpnConnection(std::weak_ptr<VpnConnection> connection) = 0;
  // When the last in-product message was shown; never before the installation.
  virtual platform::Clock::WallTime lastMessagingTime() const = 0;
  virtual void setLastMessagingTime(platform::Clock::WallTime time) = 0;
};

}  // namespace quillet
