#pragma once

#include <string>

namespace platform::sessiondirector {

// The backend's details of the running VPN session.
struct SessionDetails {
  // The client's own address as the backend saw it; empty when unknown.
  std::string realAddress;
  std::string sessionId;

  bool operator==(const SessionDetails&) const = default;
};

}  // namespace platform::sessiondirector
