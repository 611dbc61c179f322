/*
 * Copies each on-screen window the host reports into a WindowListEntry, in the host's order,
 * moving its name and owner name and keeping its bounds.
 */
#include "quillet/app/HostWindowList.h"

namespace quillet {

std::vector<platform::appkit::WindowListEntry> HostWindowList::onScreenWindows() const {
  std::vector<platform::appkit::WindowListEntry> entries;
  for (auto& window : host_->onScreenWindows()) {
    entries.push_back({std::move(window.name), std::move(window.ownerName), window.bounds});
  }
  return entries;
}

}  // namespace quillet
