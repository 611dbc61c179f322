#pragma once

#include <memory>

#include "quillet/channel/ServiceProxyProtocol.h"
#include "quillet/channel/TicketPersisting.h"

namespace quillet {

// The ticket store kept by the daemon: the account and its tickets travel as two
// archives (AccountArchive) that the daemon stores without looking into them.
// Completions run once, where the service delivers its answer; the store itself holds
// no mutable state.
class TicketPersistingService final : public TicketPersisting {
 public:
  explicit TicketPersistingService(std::shared_ptr<ServiceProxyProtocol> service);

  const std::shared_ptr<ServiceProxyProtocol>& service() const { return service_; }

  // Records that could not be read back once archived (AccountArchive's limits) are not
  // sent, and complete with an error.
  void saveKoTickets(const Tickets& tickets, const AccountPointer& account,
                     Completion completion) override;
  // Archives that do not decode into tickets and an account are logged and complete
  // with an error and no records.
  void loadKoTickets(LoadCompletion completion) override;
  void removeKoTickets(Completion completion) override;

 private:
  const std::shared_ptr<ServiceProxyProtocol> service_;
};

}  // namespace quillet
