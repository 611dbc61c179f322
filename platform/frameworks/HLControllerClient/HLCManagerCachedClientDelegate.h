#pragma once

#include <memory>

#include "platform/frameworks/HLControllerClient/HLCLocationList.h"

namespace platform::frameworks::hlc {

// Told when the cached manager's location list changed.
class HLCManagerCachedClientDelegate {
 public:
  virtual ~HLCManagerCachedClientDelegate() = default;

  virtual void locationListDidUpdateWithLocationList(
      std::shared_ptr<const HLCLocationList> list) = 0;
};

}  // namespace platform::frameworks::hlc
