/*
 * Checks one route-dump datagram at a time and stops at NLMSG_DONE, an error message or malformed
 * bytes. Every length is checked against the bytes at hand before any copy.
 */
#include "platform/netconfig/DefaultRouteScan.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace platform::netconfig {

DefaultRouteScan::Status DefaultRouteScan::feed(std::string_view datagram) {
  while (status_ == Status::needMore && !datagram.empty()) {
    nlmsghdr header;
    if (datagram.size() < sizeof header) {
      status_ = Status::failed;
      break;
    }
    // Copied out: a datagram's bytes carry no alignment promise once sliced.
    std::memcpy(&header, datagram.data(), sizeof header);
    // A length below the header or past the datagram's end makes the whole scan fail.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > datagram.size()) {
      status_ = Status::failed;
      break;
    }
    const std::string_view payload =
        datagram.substr(sizeof header, header.nlmsg_len - sizeof header);
    // Clamped because the last message may lack its padding: with a length of 38, NLMSG_ALIGN
    // gives 40, but only 38 bytes remain, so the view simply empties.
    datagram.remove_prefix(std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), datagram.size()));
    if (header.nlmsg_seq != sequence_) continue;
    switch (header.nlmsg_type) {
      case NLMSG_DONE:
        status_ = Status::done;
        break;
      case NLMSG_ERROR:
        status_ = Status::failed;
        break;
      case RTM_NEWROUTE:
        readRoute(payload);
        break;
      default:
        break;
    }
  }
  return status_;
}

void DefaultRouteScan::readRoute(std::string_view payload) {
  rtmsg route;
  if (payload.size() < sizeof route) {
    status_ = Status::failed;
    return;
  }
  std::memcpy(&route, payload.data(), sizeof route);
  if (route.rtm_family == AF_INET && route.rtm_dst_len == 0 && route.rtm_type == RTN_UNICAST &&
      route.rtm_table != RT_TABLE_LOCAL) {
    found_ = true;
  }
}

}  // namespace platform::netconfig
