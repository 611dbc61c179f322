#pragma once

#include <string>

#include "platform/frameworks/HLControllerClient/HLCCompletions.h"

namespace platform::frameworks::hlc {

// What the cached manager asks of its owner whenever it needs it.
class HLCManagerCachedClientConfiguration {
 public:
  virtual ~HLCManagerCachedClientConfiguration() = default;

  // The client's public address outside the VPN, or none; the completion runs once.
  virtual void realAddress(AddressCompletion completion) const = 0;
  // How long, in seconds, a location list is answered from the cache.
  virtual double locationListTTL() const = 0;
  // The interface's language and region, as "en-US".
  virtual std::string language() const = 0;
};

}  // namespace platform::frameworks::hlc
