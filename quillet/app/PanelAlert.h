#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quillet/contracts/Alert.h"
#include "quillet/ui/Alert.h"

namespace quillet {

// A new alert panel for the rooms that show alerts. The panel is shared because its
// buttons reach it as their target; the rooms own what they are handed.
class PanelAlert final : public quillet::Alert {
 public:
  // Each call makes a new panel with `services`.
  static Maker maker(ui::Alert::Services services);

  explicit PanelAlert(std::shared_ptr<ui::Alert> panel) : panel_(std::move(panel)) {}

  void setAlertStyle(std::uint64_t style) override { panel_->setAlertStyle(style); }
  void setMessageText(std::string text) override { panel_->setMessageText(std::move(text)); }
  void setInformativeText(std::string text) override {
    panel_->setInformativeText(std::move(text));
  }
  void addButtonWithTitle(std::string title) override {
    panel_->addButtonWithTitle(std::move(title));
  }
  std::int64_t runModal() override { return panel_->runModal(); }

 private:
  const std::shared_ptr<ui::Alert> panel_;
};

}  // namespace quillet
