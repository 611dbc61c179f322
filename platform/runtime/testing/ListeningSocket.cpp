/*
 * Tells whether a local socket at a path listens by reading the kernel's /proc/net/unix table, not
 * by connecting to it.
 */
#include "platform/runtime/testing/ListeningSocket.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::testing {

bool socketListening(const std::string& path) {
  // The bit the kernel sets in the table's Flags column for a socket that accepts connections.
  constexpr unsigned long kAcceptsConnections = 0x10000;
  // Both paths are compared after lexical normalisation, so "a//b" matches "a/b".
  const auto wanted = std::filesystem::path(path).lexically_normal();
  std::ifstream table("/proc/net/unix");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, bound;
    // An unbound socket has no path field, so the read fails and the line is skipped.
    if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> bound)) {
      continue;
    }
    if (std::filesystem::path(bound).lexically_normal() == wanted &&
        (std::strtoul(flags.c_str(), nullptr, 16) & kAcceptsConnections) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace platform::testing
