/*
 * Shows a custom-styled alert, either run modally or attached as a sheet. Setters fill in text,
 * buttons and flags; layout then builds a plain system-like content view, and converts its buttons
 * to gradient AutoSizeButtons tagged by their order of addition. It also fits a borderless window
 * around that view. runModal and beginSheetModalForWindow each create a fresh window and call
 * layout, so settings must be made beforehand. A click ends the alert through onClick: sheets call
 * the stored completion handler, while modal runs close the window and stop the modal loop with
 * the clicked tag.
 */
#include "quillet/ui/Alert.h"

#include <algorithm>

#include "platform/appkit/Application.h"
#include "platform/appkit/Box.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/ImageView.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Fatal.h"
#include "quillet/ui/AutoSizeButton.h"
#include "quillet/ui/BorderlessWindow.h"
#include "quillet/ui/CheckboxButtonCell.h"
#include "quillet/ui/GradientButtonCell.h"
#include "quillet/ui/WindowSheet.h"

namespace quillet::ui {

using platform::appkit::Button;
using platform::appkit::Font;
using platform::appkit::ImageView;
using platform::appkit::Rect;
using platform::appkit::TextField;
using platform::appkit::View;

namespace {

// This title also identifies the checkbox during layout, so both places must use the same string.
constexpr const char* kSuppressionTitle = "Do not show this message again";
// A borderless panel has no title bar of its own; its content grows by the height the
// system's title bar would take.
constexpr double kTitleOffset = 29;

// A missing image ends the process instead of returning null.
std::shared_ptr<const platform::appkit::Image> requiredImage(const std::string& name,
                                                             const platform::Bundle& bundle) {
  auto image = platform::appkit::Image::named(name, bundle);
  if (!image) platform::fatal("Missing alert image " + name);
  return image;
}

}  // namespace

std::shared_ptr<Alert> Alert::create(Services services) {
  // Each service is checked here, so later code dereferences them without checks.
  if (!services.application || !services.bundle || !services.mainQueue)
    platform::fatal("Alert needs the application, a bundle and the main queue");
  return std::shared_ptr<Alert>(new Alert(std::move(services)));
}

// The error's description becomes the message, with a single OK button.
std::shared_ptr<Alert> Alert::alertWithError(Services services, const platform::Error& error) {
  auto alert = create(std::move(services));
  alert->setMessageText(error.description);
  alert->addButtonWithTitle("OK");
  return alert;
}

std::shared_ptr<Alert> Alert::alertWithMessageText(Services services, std::string message,
                                                   std::optional<std::string> defaultButton,
                                                   std::optional<std::string> alternateButton,
                                                   std::optional<std::string> otherButton,
                                                   std::string informativeText) {
  auto alert = create(std::move(services));
  alert->setMessageText(std::move(message));
  alert->setInformativeText(std::move(informativeText));
  // Buttons are added in this order and absent ones are skipped, so tags shift: with no alternate
  // button, the other button gets the second tag.
  for (auto* title : {&defaultButton, &alternateButton, &otherButton}) {
    if (*title) alert->addButtonWithTitle(std::move(**title));
  }
  return alert;
}

// The same text also goes into the plain field, so layout can find that field by its string and
// give it the attributed text.
void Alert::setAttributedInformativeText(std::string text) {
  attributedInformativeText_ = text;
  informativeText_ = std::move(text);
}

// Builds the content as a stock alert would lay it out: icon at the top left, message and
// informative text beside it, an optional checkbox, and a row of buttons along the bottom.
std::shared_ptr<View> Alert::systemContent() const {
  const Font font = Font::systemFont();
  const double line = font.lineHeight();
  const double checkboxRow = showsSuppressionButton_ ? 18 + 12 : 0;
  const double textHeight = line * 2 + 8;
  // With a line height of 16 and the checkbox: text 40, height max(15+32+12+30+40+15, 94) = 144;
  // without the checkbox it is 114. The 94 floor keeps room for the 64-point icon.
  const double height = std::max(15 + 32 + 12 + checkboxRow + textHeight + 15, 15.0 + 64 + 15);
  auto content = std::make_shared<View>(Rect{{0, 0}, {kWidth, height}});

  auto icon = std::make_shared<ImageView>(Rect{{24, height - 15 - 64}, {64, 64}});
  content->addSubview(icon);
  auto message = std::make_shared<TextField>(Rect{{100, height - 15 - line}, {kWidth - 120, line}});
  message->stringValue = messageText_;
  message->font = Font::systemFont(Font::kSystemFontSize);
  content->addSubview(message);
  auto informative =
      std::make_shared<TextField>(Rect{{100, height - 15 - line * 2 - 8}, {kWidth - 120, line}});
  informative->stringValue = informativeText_;
  content->addSubview(informative);
  if (showsSuppressionButton_) {
    auto checkbox = std::make_shared<Button>(kSuppressionTitle, "",
                                             Rect{{100, 15 + 32 + 12}, {kWidth - 120, 18}});
    checkbox->buttonType = Button::kSwitchButton;
    content->addSubview(checkbox);
  }
  // Buttons are placed right to left, so the first one added sits at the far right.
  double right = kWidth - 20;
  for (std::size_t i = 0; i < buttonTitles_.size(); ++i) {
    const std::string& title = buttonTitles_[i];
    // Each button is at least 82 wide; a title 60 wide gives 88.
    const double width = std::max(82.0, font.widthOf(title) + 28);
    auto button = std::make_shared<Button>(title, "", Rect{{right - width, 15}, {width, 32}});
    // The first button answers Return, and any later one titled "Cancel" answers Escape.
    if (i == 0) {
      button->keyEquivalent = "\r";
    } else if (title == "Cancel") {
      button->keyEquivalent = "\x1b";
    }
    right -= width + 12;
    content->addSubview(button);
  }
  return content;
}

// Turns the system-style content into the alert's own look inside the current window_, which must
// already exist.
void Alert::layout() {
  auto copy = systemContent();
  const Rect systemFrame = copy->frame();
  // A window with a style mask of 0 has no title bar, so the content gains 29 in height.
  const double titleOffset = window_->styleMask() != 0 ? 0 : kTitleOffset;
  window_->setFrame(
      {window_->frame().origin, {systemFrame.size.width, systemFrame.size.height + titleOffset}},
      true);
  window_->setHasShadow(true);
  window_->setReleasedWhenClosed(true);

  // A borderless, custom box replaces the content view and resizes with the window.
  auto box = std::make_shared<platform::appkit::Box>(window_->contentView()->frame());
  box->boxType = platform::appkit::Box::kCustom;
  box->borderType = platform::appkit::Box::kNoBorder;
  box->setAutoresizingMask(platform::appkit::kWidthSizable | platform::appkit::kHeightSizable);
  window_->setContentView(box);
  Rect copyFrame = copy->frame();
  copyFrame.size.height += titleOffset;
  copy->setFrame(copyFrame);
  box->addSubview(copy);

  std::vector<std::shared_ptr<Button>> systemButtons;
  // Cleared so that a repeated layout never keeps a checkbox from an earlier content view.
  suppressionButton_.reset();
  const auto subviews = copy->subviews();
  for (const auto& view : subviews) {
    if (auto image = std::dynamic_pointer_cast<ImageView>(view)) {
      image->image = icon_;
    } else if (auto button = std::dynamic_pointer_cast<Button>(view)) {
      // The checkbox is told apart from the other buttons only by its title, and it gets the
      // custom cell and images.
      if (showsSuppressionButton_ && button->title() == kSuppressionTitle) {
        button->setCell(std::make_shared<CheckboxButtonCell>(services_.bundle));
        button->buttonType = Button::kSwitchButton;
        button->setTitle(kSuppressionTitle);
        button->image = requiredImage("checkbox-off", *services_.bundle);
        button->alternateImage = requiredImage("checkbox-on", *services_.bundle);
        suppressionButton_ = button;
      } else {
        systemButtons.push_back(button);
      }
    } else if (auto field = std::dynamic_pointer_cast<TextField>(view)) {
      // Only the field whose text equals the attributed text becomes selectable and shows the
      // attributed value; every other field is made unselectable.
      if (attributedInformativeText_ && field->stringValue == *attributedInformativeText_) {
        field->selectable = true;
        field->allowsEditingTextAttributes = true;
        field->attributedStringValue = attributedInformativeText_;
      } else {
        field->selectable = false;
        field->allowsEditingTextAttributes = false;
      }
    }
  }

  // New buttons are again placed right to left, starting kRightMargin in from the box's right
  // edge.
  double cursor = box->frame().size.width - kRightMargin;
  std::vector<std::shared_ptr<AutoSizeButton>> buttons;
  const std::weak_ptr<Alert> self = weak_from_this();
  for (std::size_t i = 0; i < systemButtons.size(); ++i) {
    const auto& system = systemButtons[i];
    const std::string key = system->keyEquivalent;
    const unsigned modifiers = system->keyEquivalentModifierMask;
    Rect frame = system->frame();
    auto cell = std::make_shared<GradientButtonCell>();
    cell->setFont(Font::systemFont(Font::kSystemFontSize));
    cell->setVyrAlertStyle();
    frame.size.height = kButtonHeight;
    auto button = std::make_shared<AutoSizeButton>(frame);
    button->setAutoresizingMask(platform::appkit::kMinXMargin | platform::appkit::kMaxYMargin);
    button->setCell(cell);
    button->bordered = true;
    button->buttonType = Button::kMomentaryLightButton;
    button->bezelStyle = Button::kShadowlessSquareBezelStyle;
    button->setPaddingWidth(kButtonPadding);
    button->setTitle(system->title());
    // Tags count up from kFirstButtonReturn in the order buttons were added, so the first button
    // returns kFirstButtonReturn.
    button->setTag(kFirstButtonReturn + static_cast<std::int64_t>(i));
    button->setTarget(self);
    button->setAction("onClick:");
    // The width is read after the title is set, so each button's position follows its own width.
    cursor -= button->frame().size.width;
    button->setFrameOrigin({cursor, button->frame().origin.y});
    cursor -= kButtonSpacing;
    // The system button is removed, and its key equivalent and modifiers, copied above, are
    // carried over to the new one.
    system->removeFromSuperview();
    copy->addSubview(button);
    button->keyEquivalent = key;
    button->keyEquivalentModifierMask = modifiers;
    buttons.push_back(std::move(button));
  }
  buttons_ = std::move(buttons);
  copy->setNeedsDisplay();
}

std::int64_t Alert::runModal() {
  // A new window is made on each run, so layout always starts from an empty window.
  window_ = std::make_shared<BorderlessWindow>();
  window_->setMovableByWindowBackground(true);
  layout();
  const Rect panel = window_->frame();
  Rect placed = panel;
  // Over a key window, the panel is centred horizontally and sits at two thirds of the spare
  // height; for a key window 800 wide at x 100 and a panel 420 wide, x = 100 + 190 = 290.
  if (auto key = services_.application->keyWindow()) {
    const Rect k = key->frame();
    placed.origin = {k.minX() + (k.size.width - panel.size.width) * 0.5,
                     k.minY() + (k.size.height - panel.size.height) * 2.0 / 3.0};
  } else {
    // With no key window, the panel is centred on the main screen's visible frame.
    const Rect screen = platform::appkit::Screen::mainScreen().visibleFrame();
    placed.origin = {screen.minX() + (screen.size.width - panel.size.width) * 0.5,
                     screen.minY() + (screen.size.height - panel.size.height) * 0.5};
  }
  window_->setFrame(placed, true);
  window_->makeKeyAndOrderFront();
  // Blocks until onClick calls stopModal; the tag it stored is returned.
  services_.application->runModalForWindow(*window_);
  return returnCode_;
}

void Alert::beginSheetModalForWindow(const std::shared_ptr<platform::appkit::Window>& parent,
                                     CompletionHandler handler) {
  window_ = std::make_shared<BorderlessWindow>();
  layout();
  const auto mainQueue = services_.mainQueue;
  // The handler captures a raw this, which stays valid because selfHold_ keeps the alert alive
  // until this handler runs. The user's handler is posted to the main queue, so it runs after the
  // sheet is removed.
  completionHandler_ = [this, parent, handler = std::move(handler), mainQueue](std::int64_t code) {
    WindowSheet(parent).setSheetWindow(nullptr);
    if (handler) mainQueue->async([handler, code] { handler(code); });
    selfHold_.reset();  // may end this panel: nothing may follow
  };
  // Holds the alert alive while the sheet is shown, even if the caller drops its last reference.
  selfHold_ = shared_from_this();
  WindowSheet(parent).setSheetWindow(window_);
}

void Alert::onClick(Button& sender) {
  // The sender's tag is stored first, so both paths report the same code.
  returnCode_ = sender.tag();
  if (completionHandler_) {
    // The handler may release the panel and with it the member holding the handler.
    const CompletionHandler handler = completionHandler_;
    handler(returnCode_);
    return;
  }
  // Only a modal run reaches here; sheets are dismissed by their handler instead.
  window_->orderOut();
  services_.application->stopModal(returnCode_);
}

bool Alert::performAction(const std::string& action, platform::appkit::ActionSender& sender) {
  // Only the onClick: action from a Button is handled; anything else returns false.
  auto* button = dynamic_cast<Button*>(&sender);
  if (action != "onClick:" || !button) return false;
  onClick(*button);
  return true;
}

}  // namespace quillet::ui
