#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/frameworks/AccountCore/KoAccount.h"
#include "platform/frameworks/AccountCore/KoTicket.h"
#include "platform/runtime/Error.h"

namespace quillet {

// Keeps the signed-in account and its tickets across restarts of the agent.
class TicketPersisting {
 public:
  using Tickets = std::vector<platform::accountcore::KoTicket>;
  using AccountPointer = std::shared_ptr<platform::accountcore::KoAccount>;
  using Completion = std::function<void(const platform::OptionalError& error)>;
  // No tickets, no account and no error: nothing is stored.
  using LoadCompletion = std::function<void(const Tickets& tickets, const AccountPointer& account,
                                            const platform::OptionalError& error)>;

  virtual ~TicketPersisting() = default;

  // Stores the pair, replacing what was stored.
  virtual void saveKoTickets(const Tickets& tickets, const AccountPointer& account,
                             Completion completion) = 0;
  virtual void loadKoTickets(LoadCompletion completion) = 0;
  virtual void removeKoTickets(Completion completion) = 0;
};

}  // namespace quillet
