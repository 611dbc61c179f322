#pragma once

#include <optional>
#include <string>

#include "platform/webkit/Origin.h"

namespace quillet::messaging {

// The pages that may reach native code through the script bridge: those of the
// configured messaging host over https, and those under the local resource base.
// Everything else a messaging page embeds or navigates to is a stranger.
class TrustedPageOrigins {
 public:
  // `messagingUrl`: the messaging pages' base address; `resourceBaseUrl`: the local
  // resource proxy's base ("https://" and the bundle's value). Either may be empty (or
  // unusable), and then trusts nothing.
  TrustedPageOrigins(const std::string& messagingUrl, const std::string& resourceBaseUrl);

  bool admits(const std::string& pageUrl) const;

 private:
  std::optional<platform::webkit::Origin> messaging_;
  std::optional<platform::webkit::Origin> resources_;
};

}  // namespace quillet::messaging
