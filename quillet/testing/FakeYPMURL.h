#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "quillet/contracts/YPMURL.h"
#include "quillet/testing/CallRecorder.h"

namespace quillet::testing {

// Records every request and answers it, where the recorder answers, with the answer the
// test scripted for its element (the named builders use their elements), else with the
// default answer: no address and no error.
class FakeYPMURL : public YPMURL {
 public:
  struct Answer {
    std::optional<Url> url{};
    platform::OptionalError error{};
  };

  static constexpr std::int64_t kAppLaunchedElement = 349;
  static constexpr std::int64_t kConnectedElement = 348;
  static constexpr std::int64_t kTutorialElement = 151;
  static constexpr std::int64_t kBannerElement = 0;
  static constexpr std::int64_t kDecisionElement = 232;

  explicit FakeYPMURL(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  void setAnswer(std::int64_t element, Answer answer);
  void setDefaultAnswer(Answer answer);
  // unsecuredWiFiToasterURL's answer, given on the caller's thread; by default error 9002.
  void setUnsecuredWiFiToasterAnswer(Answer answer);
  void setInstallTime(platform::Clock::WallTime time);
  void setInstallationType(std::optional<std::int64_t> type);

  void urlWithElement(std::int64_t element, std::optional<Parameters> additionalParams,
                      Completion completion) override;
  void appLaunchedURL(Completion completion) override;
  void connectedURL(Completion completion) override;
  void tutorialURL(Completion completion) override;
  void bannerURL(Completion completion) override;
  void decisionURL(Completion completion) override;
  void unsecuredWiFiToasterURL(Completion completion) override;
  platform::Clock::WallTime installTime() const override;
  std::optional<std::int64_t> installationType() const override;
  std::weak_ptr<VpnConnection> vpnConnection() const override;
  void setVpnConnection(std::weak_ptr<VpnConnection> connection) override;
  // The time last set (recorded), the installation time before that.
  platform::Clock::WallTime lastMessagingTime() const override;
  void setLastMessagingTime(platform::Clock::WallTime time) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

 private:
  void answerElement(std::int64_t element, Completion completion);

  mutable std::mutex mutex_;
  std::map<std::int64_t, Answer> answers_;
  Answer defaultAnswer_;
  Answer unsecuredAnswer_;
  platform::Clock::WallTime installTime_{};
  std::optional<std::int64_t> installationType_;
  std::weak_ptr<VpnConnection> vpnConnection_;
  std::optional<platform::Clock::WallTime> lastMessagingTime_;
};

}  // namespace quillet::testing
