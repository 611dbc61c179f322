#include "TicketPersistingService.h"

#include <utility>

#include "AccountArchive.h"
#include "core/HalcyraError.h"
#include "runtime/Fatal.h"
#include "runtime/Logger.h"

namespace quillet {
namespace {

void logError(const char* message) {
  platform::Logger::global()->write(platform::LogLevel::Error, "loadKoTickets", __FILE__, __LINE__,
                                    message);
}

}  // namespace

TicketPersistingService::TicketPersistingService(std::shared_ptr<ServiceProxyProtocol> service)
    : service_(std::move(service)) {
  if (!service_) platform::fatal("TicketPersistingService needs a service");
}

void TicketPersistingService::saveKoTickets(const Tickets& tickets, const AccountPointer& account,
                                            Completion completion) {
  if (!account) {
    if (completion) completion(HalcyraError::make(HalcyraError::kServiceFailure));
    return;
  }
  service_->setKoAccountTickets(AccountArchive::archiveTickets(tickets),
                                AccountArchive::archiveAccount(*account), std::move(completion));
}

void TicketPersistingService::loadKoTickets(LoadCompletion completion) {
  service_->koAccountTicketsWithCompletionHandler(
      [completion = std::move(completion)](const std::optional<std::string>& ticketsArchive,
                                           const std::optional<std::string>& accountArchive,
                                           const platform::OptionalError& error) {
        if (!completion) return;
        if (!ticketsArchive || !accountArchive || error) {
          completion({}, nullptr, error);
          return;
        }
        auto tickets = AccountArchive::unarchiveTickets(*ticketsArchive);
        if (!tickets) {
          logError("Failed to unarchive Korvel Account tickets");
          completion({}, nullptr, std::nullopt);
          return;
        }
        auto account = AccountArchive::unarchiveAccount(*accountArchive);
        if (!account) {
          logError("Failed to unarchive Korvel Account name");
          completion({}, nullptr, std::nullopt);
          return;
        }
        completion(*tickets, account, std::nullopt);
      });
}

void TicketPersistingService::removeKoTickets(Completion completion) {
  service_->removeKoAccountTicketsWithCompletionHandler(std::move(completion));
}

}  // namespace quillet
