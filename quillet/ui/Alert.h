#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/ActionTarget.h"
#include "quillet/contracts/Alert.h"

namespace platform {
class Bundle;
class DispatchQueue;
struct Error;
namespace appkit {
class Application;
class Button;
class Image;
class View;
class Window;
}  // namespace appkit
}  // namespace platform

namespace quillet::ui {

class AutoSizeButton;

// The agent's own modal alert: icon, message, informative text, an optional
// suppression checkbox and flat product buttons, laid out in a borderless panel that
// runs application-modally or as a sheet. A button answers 1000 + its position.
class Alert final : public quillet::Alert,
                    public platform::appkit::ActionTarget,
                    public std::enable_shared_from_this<Alert> {
 public:
  struct Services {
    std::shared_ptr<platform::appkit::Application> application;
    // Where the checkbox images are.
    std::shared_ptr<const platform::Bundle> bundle;
    // Where a sheet's completion runs.
    std::shared_ptr<platform::DispatchQueue> mainQueue;
  };
  using CompletionHandler = std::function<void(std::int64_t returnCode)>;

  // The panel's own layout, in points.
  static constexpr double kWidth = 420;
  static constexpr double kButtonHeight = 38;
  static constexpr double kRightMargin = 20;
  static constexpr double kButtonSpacing = 15;
  static constexpr double kButtonPadding = 40;

  static std::shared_ptr<Alert> create(Services services);
  static std::shared_ptr<Alert> alertWithError(Services services, const platform::Error& error);
  // Adds the default, alternate and other buttons, each only when given.
  static std::shared_ptr<Alert> alertWithMessageText(Services services, std::string message,
                                                     std::optional<std::string> defaultButton,
                                                     std::optional<std::string> alternateButton,
                                                     std::optional<std::string> otherButton,
                                                     std::string informativeText);

  void setAlertStyle(std::uint64_t style) override { alertStyle_ = style; }
  std::uint64_t alertStyle() const { return alertStyle_; }
  void setMessageText(std::string text) override { messageText_ = std::move(text); }
  const std::string& messageText() const { return messageText_; }
  void setInformativeText(std::string text) override { informativeText_ = std::move(text); }
  const std::string& informativeText() const { return informativeText_; }
  // Keeps the rich text; the informative text becomes its plain string.
  void setAttributedInformativeText(std::string text);
  void setShowsSuppressionButton(bool shows) { showsSuppressionButton_ = shows; }
  void setIcon(std::shared_ptr<const platform::appkit::Image> icon) { icon_ = std::move(icon); }
  void addButtonWithTitle(std::string title) override { buttonTitles_.push_back(std::move(title)); }

  // Builds the panel's content in window().
  void layout();
  std::int64_t runModal() override;
  // Returns at once; `handler` later gets the code on the main queue.
  void beginSheetModalForWindow(const std::shared_ptr<platform::appkit::Window>& parent,
                                CompletionHandler handler);
  void onClick(platform::appkit::Button& sender);
  bool performAction(const std::string& action, platform::appkit::ActionSender& sender) override;

  const std::shared_ptr<platform::appkit::Window>& window() const { return window_; }
  const std::vector<std::shared_ptr<AutoSizeButton>>& buttons() const { return buttons_; }
  const std::shared_ptr<platform::appkit::Button>& suppressionButton() const {
    return suppressionButton_;
  }
  std::int64_t returnCode() const { return returnCode_; }

 private:
  explicit Alert(Services services) : services_(std::move(services)) {}
  // The content as the system alert would lay it out: icon, texts, checkbox and
  // plain buttons in the order added, the first at the right.
  std::shared_ptr<platform::appkit::View> systemContent() const;

  const Services services_;
  std::uint64_t alertStyle_ = 0;
  bool showsSuppressionButton_ = false;
  std::shared_ptr<const platform::appkit::Image> icon_;
  std::string messageText_;
  std::string informativeText_;
  std::optional<std::string> attributedInformativeText_;
  std::vector<std::string> buttonTitles_;

  std::shared_ptr<platform::appkit::Window> window_;
  std::vector<std::shared_ptr<AutoSizeButton>> buttons_;
  std::shared_ptr<platform::appkit::Button> suppressionButton_;
  std::int64_t returnCode_ = 0;
  CompletionHandler completionHandler_;
  // Keeps a sheet's panel alive until its first click.
  std::shared_ptr<Alert> selfHold_;
};

}  // namespace quillet::ui
