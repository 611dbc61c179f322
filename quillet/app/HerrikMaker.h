#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/AccountSignInService.h"
#include "quillet/contracts/WebLocale.h"
#include "quillet/core/HerrikFactory.h"

namespace quillet {

// Makes the remote-configuration client from what the factory gathered, adding what the
// client needs beyond it: the account service whose queue creates its manager, the web
// locale, the configuration service's address (a deployment value) and the system version.
class HerrikMaker {
 public:
  struct Extras {
    std::shared_ptr<AccountSignInService> accountService;
    std::shared_ptr<const WebLocale> webLocale;
    std::string address;
    // "major.minor.patch".
    std::string osVersion;
    std::shared_ptr<platform::DispatchQueue> mainQueue;
    // Once the stored configuration has been announced, or is known to be absent.
    std::function<void()> storedConfigurationKnown;
  };

  explicit HerrikMaker(Extras extras) : extras_(std::move(extras)) {}

  std::shared_ptr<Herrik> operator()(HerrikArguments arguments) const;

 private:
  const Extras extras_;
};

}  // namespace quillet
