#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frameworks/AccountCore/KoAccount.h"
#include "platform/frameworks/AccountCore/KoTicket.h"

namespace quillet {

// The byte form in which the agent stores the signed-in account and its tickets with
// the daemon: the magic "KOAR", a format version and the record kind, then tagged and
// typed fields (a count of tickets first for the ticket list). Decoding checks every
// tag, type and length, reads text only as UTF-8 and bounds the input, so damaged or
// foreign bytes decode to nothing rather than to a partial record. Encoding refuses
// what decoding would refuse, so a record is never stored in a form that cannot be read
// back.
class AccountArchive {
 public:
  static constexpr std::size_t kMaxArchiveSize = 1 << 20;
  static constexpr std::size_t kMaxTickets = 1024;

  // Nothing for more than kMaxTickets tickets, text that is not UTF-8, or an archive
  // over kMaxArchiveSize bytes.
  static std::optional<std::string> archiveTickets(
      const std::vector<platform::accountcore::KoTicket>& tickets);
  // Nothing for text that is not UTF-8, a brand without a value of its own, or an
  // archive over kMaxArchiveSize bytes.
  static std::optional<std::string> archiveAccount(const platform::accountcore::KoAccount& account);

  static std::optional<std::vector<platform::accountcore::KoTicket>> unarchiveTickets(
      std::string_view bytes);
  static std::shared_ptr<platform::accountcore::KoAccount> unarchiveAccount(std::string_view bytes);
};

}  // namespace quillet
