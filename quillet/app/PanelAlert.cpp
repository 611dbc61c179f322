/*
 * Each call of the returned maker creates a fresh ui::Alert from the captured services and wraps
 * it in a PanelAlert.
 */
#include "quillet/app/PanelAlert.h"

#include <utility>

namespace quillet {

Alert::Maker PanelAlert::maker(ui::Alert::Services services) {
  return [services = std::move(services)]() -> std::unique_ptr<Alert> {
    return std::make_unique<PanelAlert>(ui::Alert::create(services));
  };
}

}  // namespace quillet
