/*
 * Stores the signed-in account and its tickets with the daemon as two opaque archives. Saving
 * archives the tickets first and the account only when that succeeded, then hands both to the
 * service. Loading asks the service for both archives and turns them back into records, failing as
 * a whole when either is missing or unreadable. Removal passes straight through to the service.
 * Errors raised here carry the service-failure code of HalcyraErrorDomain with a fixed
 * description.
 */
#include "quillet/channel/TicketPersistingService.h"

#include <utility>

#include "platform/runtime/Fatal.h"
#include "platform/runtime/Logger.h"
#include "quillet/channel/AccountArchive.h"
#include "quillet/core/HalcyraErrorDomain.h"

namespace quillet {
namespace {

constexpr const char* kTicketsNotArchived = "Failed to archive Korvel Account tickets";
constexpr const char* kAccountNotArchived = "Failed to archive Korvel Account name";
constexpr const char* kTicketsNotUnarchived = "Failed to unarchive Korvel Account tickets";
constexpr const char* kAccountNotUnarchived = "Failed to unarchive Korvel Account name";

// Every message is logged under the name loadKoTickets, since that is the only place this is
// called from.
void logError(const char* message) {
  platform::Logger::global()->write(platform::LogLevel::Error, "loadKoTickets", __FILE__, __LINE__,
                                    message);
}

platform::Error storeError(const char* description) {
  return HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure, description);
}

}  // namespace

TicketPersistingService::TicketPersistingService(std::shared_ptr<ServiceProxyProtocol> service)
    : service_(std::move(service)) {
  // A null service ends here, so the other methods use service_ without checking it.
  if (!service_) platform::fatal("TicketPersistingService needs a service");
}

void TicketPersistingService::saveKoTickets(const Tickets& tickets, const AccountPointer& account,
                                            Completion completion) {
  if (!account) {
    // Without an account nothing is sent, and the error carries only the service-failure code.
    if (completion) completion(HalcyraErrorDomain::make(HalcyraErrorDomain::kServiceFailure));
    return;
  }
  // Refused here rather than stored in a form the next load could not read.
  auto ticketsArchive = AccountArchive::archiveTickets(tickets);
  // The account is archived only when the tickets were, so the message below can tell which of the
  // two steps failed.
  auto accountArchive = ticketsArchive ? AccountArchive::archiveAccount(*account) : std::nullopt;
  if (!accountArchive) {
    if (completion)
      completion(storeError(ticketsArchive ? kAccountNotArchived : kTicketsNotArchived));
    return;
  }
  service_->setKoAccountTickets(*ticketsArchive, *accountArchive, std::move(completion));
}

void TicketPersistingService::loadKoTickets(LoadCompletion completion) {
  service_->koAccountTicketsWithCompletionHandler(
      [completion = std::move(completion)](const std::optional<std::string>& ticketsArchive,
                                           const std::optional<std::string>& accountArchive,
                                           const platform::OptionalError& error) {
        if (!completion) return;
        // A missing archive or a service error gives empty records and the service's error; when
        // the service simply has nothing stored, that error is none.
        if (!ticketsArchive || !accountArchive || error) {
          completion({}, nullptr, error);
          return;
        }
        // Tickets are decoded before the account; the first one that fails is logged and decides
        // the error, and partial records are never passed on.
        auto tickets = AccountArchive::unarchiveTickets(*ticketsArchive);
        if (!tickets) {
          logError(kTicketsNotUnarchived);
          completion({}, nullptr, storeError(kTicketsNotUnarchived));
          return;
        }
        auto account = AccountArchive::unarchiveAccount(*accountArchive);
        if (!account) {
          logError(kAccountNotUnarchived);
          completion({}, nullptr, storeError(kAccountNotUnarchived));
          return;
        }
        completion(*tickets, account, std::nullopt);
      });
}

void TicketPersistingService::removeKoTickets(Completion completion) {
  service_->removeKoAccountTicketsWithCompletionHandler(std::move(completion));
}

}  // namespace quillet
