#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The lines of `text` (a program's output) that hold `part`.
inline std::vector<std::string> linesWith(const std::string& text, std::string_view part) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// What is wrong with the states that a main application printed (the double's
// "callback …" lines) while it connected and later disconnected; empty when nothing is.
// The agent tells it the states decided after it connected, so one starting state decided
// meanwhile may come before those of its own connect. A "disconnected" while that connect
// runs, before it is connected, would have the main application show the VPN down.
inline std::string connectStatesFault(const std::string& session) {
  constexpr std::string_view kDisconnected = "callback transitionDisconnected";
  const auto connecting = session.find("vpnStatus = \"connecting\"");
  if (connecting == std::string::npos) return "no connecting state";
  const auto connected = session.find("callback transitionConnected", connecting);
  if (connected == std::string::npos) return "not connected after the connecting state";
  const auto starting = session.find(kDisconnected);
  if (starting < connecting && session.find(kDisconnected, starting + 1) < connecting) {
    return "more than one starting state";
  }
  const auto down = std::min(session.find(kDisconnected, connecting),
                             session.find("vpnStatus = \"disconnected\"", connecting));
  if (down < connected) return "disconnected while connecting";
  if (session.find(kDisconnected, connected) == std::string::npos) return "never disconnected";
  return {};
}

}  // namespace e2e
