#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AccountCore/KoAccount.h"
#include "AccountCore/KoTicket.h"

namespace quillet {

// The byte form in which the agent stores the signed-in account and its tickets with
// the daemon: the magic "KOAR", a format version and the record kind, then tagged and
// typed fields (a count of tickets first for the ticket list). Decoding checks every
// tag, type and length, reads text only as UTF-8 and bounds the input, so damaged or
// foreign bytes decode to nothing rather than to a partial record.
class AccountArchive {
 public:
  static constexpr std::size_t kMaxArchiveSize = 1 << 20;
  static constexpr std::size_t kMaxTickets = 1024;

  static std::string archiveTickets(const std::vector<platform::accountcore::KoTicket>& tickets);
  static std::string archiveAccount(const platform::accountcore::KoAccount& account);

  static std::optional<std::vector<platform::accountcore::KoTicket>> unarchiveTickets(
      std::string_view bytes);
  static std::shared_ptr<platform::accountcore::KoAccount> unarchiveAccount(std::string_view bytes);
};

}  // namespace quillet
