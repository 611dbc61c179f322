#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/WindowList.h"
#include "platform/sysinfo/HostFacts.h"

namespace quillet {

// The windows on screen as the host facts tell them, for the toaster's full-screen check.
class HostWindowList final : public platform::appkit::WindowList {
 public:
  explicit HostWindowList(std::shared_ptr<const platform::HostFacts> host)
      : host_(std::move(host)) {}

  std::vector<platform::appkit::WindowListEntry> onScreenWindows() const override;

 private:
  const std::shared_ptr<const platform::HostFacts> host_;
};

}  // namespace quillet
