#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/appkit/Button.h"

namespace quillet::ui {

// A button that keeps its width fitted to its title (or its wider alternate title)
// plus padding on each side, moving according to which margin is flexible.
class AutoSizeButton : public platform::appkit::Button {
 public:
  explicit AutoSizeButton(platform::appkit::Rect frame = {});

  double paddingWidth() const { return paddingWidth_; }
  void setPaddingWidth(double padding) { paddingWidth_ = padding; }
  std::any userData() const;
  void setUserData(std::any data);
  std::int64_t indexOfSelectedItem() const { return indexOfSelectedItem_; }
  void setIndexOfSelectedItem(std::int64_t index) { indexOfSelectedItem_ = index; }
  std::shared_ptr<const platform::appkit::Cursor> cursor() const;
  void setCursor(std::shared_ptr<const platform::appkit::Cursor> cursor);
  // A view that moves along whenever the button resizes itself; not owned.
  void setOnSizeToFitMovedView(std::weak_ptr<platform::appkit::View> view) {
    onSizeToFitMovedView_ = std::move(view);
  }

  double widthByTitle() const;
  void sizeToFit();
  void setTitle(std::string title) override;
  void setState(int state) override;
  void resetCursorRects() override;
  // Centres the button horizontally over `view` (a zero rectangle when there is none).
  void centerHorizontallyByView(const platform::appkit::View* view);

 private:
  void initialize() { paddingWidth_ = 20; }

  double paddingWidth_ = 20;
  std::int64_t indexOfSelectedItem_ = 0;
  std::weak_ptr<platform::appkit::View> onSizeToFitMovedView_;
  mutable std::mutex mutex_;  // guards the object slots, which any thread may use
  std::any userData_;
  std::shared_ptr<const platform::appkit::Cursor> cursor_;
};

}  // namespace quillet::ui
