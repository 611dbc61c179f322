#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/DispatchQueue.h"
#include "platform/webkit/WebScriptObject.h"
#include "platform/workspace/Workspace.h"
#include "quillet/contracts/HelperAppDelegate.h"
#include "quillet/contracts/ServiceContainer.h"
#include "quillet/contracts/ToasterWindowController.h"
#include "quillet/contracts/YPMActions.h"
#include "quillet/messaging/TrustedPageOrigins.h"

namespace quillet::messaging {

// The native object a messaging page reaches as "halcyraUI". Only the methods of the
// script name table are visible to scripts, and each call is honoured only when the
// calling frame belongs to a trusted page (the messaging host over https or the local
// resource base): a page that embeds or navigated to a stranger cannot act on the agent.
//
// Main thread only. Calls back into the page always come on a later turn of the main
// queue; a postponed toaster request holds the bridge weakly.
class YPMActions final : public quillet::YPMActions,
                         public platform::webkit::WebScriptObject,
                         public std::enable_shared_from_this<YPMActions> {
 public:
  // Reason of the connections a page asks for.
  static constexpr std::int32_t kConnectReason = 131;
  // How long a toaster waits for a full-screen application to leave, per attempt.
  static constexpr std::chrono::minutes kFullScreenPostponement{10};
  // After this the toaster shows even over a full-screen application.
  static constexpr std::chrono::hours kForceDisplayDelay{6};

  using CurrentUrlHandler = std::function<std::optional<std::string>()>;

  struct Dependencies {
    // The host's current address (held weakly by whoever installs it).
    CurrentUrlHandler currentUrlHandler;
    TrustedPageOrigins trustedOrigins{"", ""};
    std::function<std::shared_ptr<ServiceContainer>()> container = &ServiceContainer::published;
    std::weak_ptr<HelperAppDelegate> appDelegate{};
    std::function<std::shared_ptr<ToasterWindowController>()> toaster{};
    std::shared_ptr<platform::Workspace> workspace{};
    std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
  };

  static std::shared_ptr<YPMActions> create(Dependencies dependencies);

  // The method a script name stands for; nothing for names hidden from scripts.
  static std::optional<std::string> webScriptNameForSelector(const std::string& scriptName);

  std::optional<platform::webkit::ScriptValue> invokeScriptMethod(
      const platform::webkit::ScriptCall& call) override;

  void closeWindow() override;
  void connect() override;
  std::string currentUrl() const override;
  void disableGeorestrictedToaster() override;
  void disableSensitiveToaster() override;
  bool isMenubarIconVisible() const override;
  void loginAccount() override;
  void orderFrontMainWindow() override;
  void openPreferences() override;
  void openPreferencesWithHash(std::string hash) override;
  void trustSSIDs() override;
  void navigateInProgram(std::string url) override;
  void navigateInBrowser(std::string url) override;
  void openToaster(std::string url) override;
  void openToaster(std::string url, std::int64_t forceDisplayAfter) override;
  void openNag(std::string url) override;
  void setCloseWindowHandler(CloseWindowHandler handler) override;
  void setOrderFrontHandler(OrderFrontHandler handler) override;

  // Resizes and shows the host's window through the order-front handler, then calls
  // `callback` with its code, or with -1 when there is no window or no size.
  void showToasterWithCallback(std::shared_ptr<platform::webkit::ScriptFunction> callback,
                               std::optional<double> width, std::optional<double> height);
  void invokeCallback(std::shared_ptr<platform::webkit::ScriptFunction> callback,
                      std::int64_t returnCode);

 private:
  explicit YPMActions(Dependencies dependencies);
  void showInMainApp(const std::string& url, bool nag);

  const Dependencies dependencies_;
  mutable std::mutex mutex_;
  CloseWindowHandler closeWindowHandler_;  // guarded by mutex_
  OrderFrontHandler orderFrontHandler_;    // guarded by mutex_
};

}  // namespace quillet::messaging
