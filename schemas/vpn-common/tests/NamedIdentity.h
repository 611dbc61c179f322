#pragma once

#include "vpncommon.pb.h"

namespace Com::Korvel::Vpn::Common::Proto {

// A client identity with the VPN name `vpnName`.
inline Hlidentity named(const char* vpnName) {
  return Hlidentity::getBuilder().setVpnName(vpnName).build();
}

}  // namespace Com::Korvel::Vpn::Common::Proto
