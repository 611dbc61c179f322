/*
 * Hands every caller one shared SystemHostFacts, built once by a function-local static on first
 * use.
 */
#include "platform/sysinfo/HostFacts.h"

#include "platform/sysinfo/SystemHostFacts.h"

namespace platform {

std::shared_ptr<HostFacts> HostFacts::system() {
  static const std::shared_ptr<HostFacts> facts = std::make_shared<SystemHostFacts>();
  return facts;
}

}  // namespace platform
