#pragma once

#include <functional>

#include "platform/runtime/Error.h"
#include "quillet/core/Observable.h"

namespace quillet {

// The update channel as other rooms see it: whether the user follows the beta channel.
class UpdaterProtocol {
 public:
  using ChannelCompletion =
      std::function<void(bool betaChannel, const platform::OptionalError& error)>;
  using Completion = std::function<void(const platform::OptionalError& error)>;

  virtual ~UpdaterProtocol() = default;

  // The last channel the daemon reported or accepted.
  virtual Observable<bool>& betaChannel() = 0;
  // Asks the daemon; the completion may be empty.
  virtual void betaChannel(ChannelCompletion completion) = 0;
  virtual void setBetaChannelWithEnabled(bool enabled, Completion completion) = 0;
};

}  // namespace quillet
