#pragma once

#include <memory>
#include <vector>

#include "platform/frameworks/AccountCore/KoAccount.h"
#include "platform/frameworks/AccountCore/KoTicket.h"

namespace platform::accountcore {

// A successful sign-in as the account service answers it: the account and the tickets
// issued for it, in the service's order.
struct AccountSerializingSignInResponse {
  std::shared_ptr<KoAccount> account;  // never null
  std::vector<KoTicket> tickets;
};

}  // namespace platform::accountcore
