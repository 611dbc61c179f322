#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Bundle.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/UserDefaults.h"
#include "quillet/contracts/HLCManagerv4.h"
#include "quillet/contracts/IdentityProviding.h"
#include "quillet/contracts/WebLocale.h"
#include "quillet/contracts/YPMURL.h"

namespace quillet::messaging {

// Builds the addresses of the in-product messaging pages: the bundle's messaging base
// address, "?", then the element, the common query pairs describing the installation,
// any extra pairs and the VPN name. Keys and values are percent-encoded so that a value
// holding "&", "=" or "#" can never add, split or cut off a pair.
//
// Keeps no mutable state but the weak VPN connection: any thread may call. Completions
// run on the caller's thread before the call returns.
class YPMURL final : public quillet::YPMURL {
 public:
  using QueryItems = std::vector<std::pair<std::string, std::string>>;

  static constexpr std::int64_t kBannerElement = 0;
  static constexpr std::int64_t kDecisionElement = 232;
  static constexpr std::int64_t kTutorialElement = 151;
  static constexpr std::int64_t kConnectedElement = 348;
  static constexpr std::int64_t kAppLaunchedElement = 349;
  static constexpr const char* kInstallTimePath =
      "/Library/Application Support/VyrTulnet/config/installtime";
  // An installation time further ahead than this is taken for a broken file.
  static constexpr std::chrono::hours kInstallTimeSlack{24};

  struct Services {
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<const IdentityProviding> identity;
    std::shared_ptr<const HLCManagerv4> hlcManager;
    std::shared_ptr<const quillet::WebLocale> webLocale;
    // Holds "YPM" and the version keys; the main bundle when null.
    std::shared_ptr<const platform::Bundle> bundle{};
    std::shared_ptr<platform::Clock> clock = platform::Clock::system();
  };

  struct Installation {
    platform::Clock::WallTime installTime{};
    std::optional<std::int64_t> installationType{};
    std::optional<std::string> ppiId{};
  };

  // The agent's builder: installation time from the install-time file, no installation
  // type, the pay-per-install id from the suite setting "ppiId" when it is a text.
  static std::shared_ptr<YPMURL> make(Services services);
  // Ends the process with "could not load bundle info userAgentProduct" when the bundle
  // lacks its version or messaging information.
  static std::shared_ptr<YPMURL> create(Services services, Installation installation);

  // The installation time that `text` (the install-time file's contents) names: a finite
  // decimal (strtod, POSIX locale) number of seconds since 1970, white space around it
  // allowed, no later than a day after `now`; else `now`.
  static platform::Clock::WallTime installTimeFromText(std::optional<std::string> text,
                                                       platform::Clock::WallTime now);

  void urlWithElement(std::int64_t element, std::optional<Parameters> additionalParams,
                      Completion completion) override;
  void appLaunchedURL(Completion completion) override;
  void connectedURL(Completion completion) override;
  void tutorialURL(Completion completion) override;
  void bannerURL(Completion completion) override;
  void decisionURL(Completion completion) override;
  void unsecuredWiFiToasterURL(Completion completion) override;

  platform::Clock::WallTime installTime() const override { return installation_.installTime; }
  std::optional<std::int64_t> installationType() const override {
    return installation_.installationType;
  }
  std::weak_ptr<VpnConnection> vpnConnection() const override;
  void setVpnConnection(std::weak_ptr<VpnConnection> connection) override;

  // The later of the installation time and the stored "lastMessagingTime".
  platform::Clock::WallTime lastMessagingTime() const override;
  void setLastMessagingTime(platform::Clock::WallTime time) override;

  const std::string& cdnAddress() const { return cdnAddress_; }
  const std::string& hwid() const { return hwid_; }
  const std::optional<std::string>& ppiId() const { return installation_.ppiId; }
  std::int64_t productId() const { return productId_; }
  std::int64_t productVersionMajor() const { return productVersionMajor_; }
  std::int64_t productVersionMinor() const { return productVersionMinor_; }
  const std::string& productVersionBuild() const { return productVersionBuild_; }

  QueryItems commonQueryItems() const;

  // `cdnAddress` + "?" + the encoded pairs; nothing when that is not a valid URL.
  std::optional<Url> urlWithQuery(const QueryItems& items) const;

 private:
  YPMURL(Services services, Installation installation);

  const Services services_;
  const Installation installation_;
  const std::string hwid_;
  std::string cdnAddress_;
  std::int64_t productId_ = 0;
  std::int64_t productVersionMajor_ = 0;
  std::int64_t productVersionMinor_ = 0;
  std::string productVersionBuild_;

  mutable std::mutex mutex_;
  std::weak_ptr<VpnConnection> vpnConnection_;  // guarded by mutex_
};

}  // namespace quillet::messaging
