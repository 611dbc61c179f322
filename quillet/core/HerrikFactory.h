#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/frameworks/URLSessionNetworking/NetworkFetching.h"
#include "platform/runtime/Bundle.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/UserDefaults.h"

namespace quillet {

class Herrik;
class HLCManagerv4;
class IdentityProviding;
class PemmitClient;
class YPMURL;

// The configuration service's environment, chosen by the suite setting
// `herrikEnvironment`.
enum class HerrikEnvironment { test = 0, stage = 1, production = 2, preview = 3 };

// What the remote-configuration client is made from, in its initializer's order.
struct HerrikArguments {
  HerrikEnvironment environment;
  std::int64_t productId;
  std::string mainAppBundleId;
  std::string shortVersion;
  platform::Clock::WallTime installTime;
  std::string build;
  // "standalone" or "bundled".
  std::string installationKind;
  std::shared_ptr<PemmitClient> pemmitClient;
  std::shared_ptr<platform::urlsession::NetworkFetching> httpClient;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<IdentityProviding> identity;
  std::shared_ptr<HLCManagerv4> controller;
  std::shared_ptr<platform::Logger> logger;
};

// Gathers what the remote-configuration client needs from the bundle, the settings and
// the messaging addresses, and hands it to `construct`, which makes the client.
class HerrikFactory {
 public:
  static constexpr const char* kEnvironmentKey = "herrikEnvironment";

  using Constructor = std::function<std::shared_ptr<Herrik>(HerrikArguments arguments)>;

  // A string compared without regard to case; anything else, or an unknown name, is
  // production.
  static HerrikEnvironment environment(const platform::UserDefaults& defaults);
  // "standalone" for installation type 1, else "bundled".
  static std::string installationKind(std::optional<std::int64_t> installationType);

  // Ends the process with "Herrik initialization failed" when the bundle lacks its short
  // version, build, or "YPM" dictionary with an integer "ProductID".
  static std::shared_ptr<Herrik> makeHerrik(
      std::shared_ptr<PemmitClient> pemmitClient, std::shared_ptr<IdentityProviding> identity,
      const YPMURL& ypmUrl, std::shared_ptr<HLCManagerv4> controller,
      std::shared_ptr<platform::UserDefaults> defaults,
      std::shared_ptr<platform::urlsession::NetworkFetching> urlSessionClient30,
      const std::function<std::string()>& mainAppBundleId, const platform::Bundle& bundle,
      const Constructor& construct);
};

}  // namespace quillet
