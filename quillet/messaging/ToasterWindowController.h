#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/WindowController.h"
#include "quillet/contracts/ToasterWindowController.h"
#include "quillet/contracts/YPMActions.h"
#include "quillet/messaging/WebViewController.h"

namespace platform {
class Timer;
namespace appkit {
class WindowList;
}  // namespace appkit
}  // namespace platform

namespace quillet::messaging {

// The toaster: a small transparent window near the top right of the screen's visible
// frame that shows one messaging page for 30 seconds. Window work runs on the main
// queue; openUrl and close may be called from any thread.
class ToasterWindowController final : public quillet::ToasterWindowController,
                                      public platform::appkit::WindowController,
                                      public std::enable_shared_from_this<ToasterWindowController> {
 public:
  static constexpr platform::appkit::Rect kInitialFrame{{0, 0}, {800, 500}};
  static constexpr int kWindowLevel = 25;
  // Pages this high or lower have no content to show.
  static constexpr double kMinimumContentHeight = 16;
  static constexpr double kMargin = 20;
  static constexpr auto kShowDelay = std::chrono::milliseconds(500);
  static constexpr auto kDisplayTime = std::chrono::seconds(30);
  static constexpr auto kOrderOutDelay = std::chrono::milliseconds(500);

  using BridgeFactory =
      std::function<std::shared_ptr<YPMActions>(const std::shared_ptr<WebViewController>&)>;

  struct Services {
    // Also the web view host's services; its main queue runs the window.
    WebViewController::Services webViewServices;
    std::shared_ptr<platform::webkit::WebView> webView;
    // Makes the page's script bridge; exported as "halcyraUI" when it is a script object.
    BridgeFactory makeBridge;
    // The screens, the one with the menu bar first.
    std::function<std::vector<platform::appkit::Screen>()> screens;
    // May be null: no other window is then known to fill the screen.
    std::shared_ptr<const platform::appkit::WindowList> windowList;
    bool logDebug = false;
  };

  // Builds the window, the web view host and the bridge.
  static std::shared_ptr<ToasterWindowController> create(Services services);
  // Stops the order-out timer, which its run loop would otherwise keep.
  ~ToasterWindowController() override;

  bool instantiated() const override { return true; }
  void openUrl(Url url) override { openUrl(std::move(url), nullptr); }
  void openUrl(Url url, Handler handler) override {
    openUrl(std::move(url), kNoRetry, std::move(handler));
  }
  void openUrl(Url url, std::int32_t retryTimeout, Handler handler) override;
  void close() override;
  std::optional<Url> url() const override;
  bool isMenubarIconVisible() const override;
  std::optional<std::string> detectFullScreenMode() const override;

  // No source tells where the menu-bar icon is: always the empty rectangle.
  platform::appkit::Rect statusbarIconRect() const { return {}; }
  std::optional<platform::appkit::Screen> screen() const;

  bool resizeWindowWithFrame(platform::webkit::WebFrame& frame);
  void resizeWindow(double width, double contentHeight);
  void orderFrontAndScheduleOrderOut();
  void animatedOrderOut();

  const std::shared_ptr<WebViewController>& webViewController() const { return host_; }
  const std::shared_ptr<YPMActions>& bridge() const { return bridge_; }
  int windowLevel() const { return kWindowLevel; }
  // Where the web view sits in the window.
  const platform::appkit::Rect& webViewFrame() const { return webViewFrame_; }

 private:
  explicit ToasterWindowController(Services services);
  void awake();
  void show(const Url& url, std::int32_t retryTimeout, Handler handler);
  void stopTimer();

  const Services services_;
  std::shared_ptr<WebViewController> host_;
  std::shared_ptr<YPMActions> bridge_;
  platform::appkit::Rect webViewFrame_;
  // Main queue only:
  std::optional<platform::appkit::Screen> placedOn_;
  std::shared_ptr<platform::Timer> timer_;
};

}  // namespace quillet::messaging
