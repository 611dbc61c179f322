// Feeds arbitrary bytes to the decoders of the stored account and tickets (bytes the
// daemon hands back) and checks that whatever they accept the encoders accept too, and
// archive again to the same records.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillet/channel/AccountArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto tickets = quillet::AccountArchive::unarchiveTickets(bytes)) {
    const auto archived = quillet::AccountArchive::archiveTickets(*tickets);
    if (!archived || quillet::AccountArchive::unarchiveTickets(*archived) != tickets) std::abort();
  }
  if (const auto account = quillet::AccountArchive::unarchiveAccount(bytes)) {
    const auto archived = quillet::AccountArchive::archiveAccount(*account);
    const auto again = archived ? quillet::AccountArchive::unarchiveAccount(*archived) : nullptr;
    if (!again || *again != *account) std::abort();
  }
  return 0;
}
