/*
 * Tests the parser of a netlink route dump, fed hand-built messages, and the watcher that queries
 * this host's kernel. The helpers build an nlmsghdr with an optional payload padded to
 * NLMSG_ALIGN. A DefaultRouteScan reports needMore until the DONE message carrying its own
 * sequence, then reports done or failed. Only then does foundDefaultRoute tell whether a default
 * route was seen.
 */
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/netconfig/DefaultRouteReachability.h"
#include "platform/netconfig/DefaultRouteScan.h"
#include "platform/netconfig/DefaultRouteWatcher.h"

namespace platform::netconfig {
namespace {

constexpr unsigned kSequence = 7;

// nlmsg_len counts header and payload before padding. A 2-byte payload gives 16 + 2 = 18, and the
// bytes are then padded to 20.
std::string message(std::uint16_t type, unsigned sequence, const std::string& payload = {}) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + payload.size());
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes += payload;
  bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
  return bytes;
}

// Only family, destination prefix length, type and table are set; the route carries no attributes.
std::string route(unsigned char family, unsigned char destinationLength, unsigned char type,
                  unsigned char table, unsigned sequence = kSequence) {
  rtmsg body{};
  body.rtm_family = family;
  body.rtm_dst_len = destinationLength;
  body.rtm_type = type;
  body.rtm_table = table;
  return message(RTM_NEWROUTE, sequence,
                 std::string(reinterpret_cast<const char*>(&body), sizeof body));
}

std::string done(unsigned sequence = kSequence) {
  // A DONE message carries a 4-byte integer payload, here zero.
  return message(NLMSG_DONE, sequence, "\0\0\0\0");
}

TEST(DefaultRouteScanTest, OnlyAUnicastIpv4RouteToEverywhereOutsideTheLocalTableCounts) {
  struct Case {
    const char* name;
    std::string route;
    bool found;
  };
  // Only an IPv4 unicast route with prefix length 0, outside the local table and carrying the
  // scan's own sequence, counts.
  const std::vector<Case> cases = {
      {"main table default", route(AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN), true},
      {"policy table default", route(AF_INET, 0, RTN_UNICAST, 100), true},
      {"a subnet", route(AF_INET, 24, RTN_UNICAST, RT_TABLE_MAIN), false},
      {"local table", route(AF_INET, 0, RTN_UNICAST, RT_TABLE_LOCAL), false},
      {"unreachable default", route(AF_INET, 0, RTN_UNREACHABLE, RT_TABLE_MAIN), false},
      {"blackhole default", route(AF_INET, 0, RTN_BLACKHOLE, RT_TABLE_MAIN), false},
      {"IPv6 default", route(AF_INET6, 0, RTN_UNICAST, RT_TABLE_MAIN), false},
      {"another dump's default", route(AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, kSequence + 1),
       false},
  };
  for (const Case& c : cases) {
    DefaultRouteScan scan(kSequence);
    EXPECT_EQ(scan.feed(c.route + done()), DefaultRouteScan::Status::done) << c.name;
    EXPECT_EQ(scan.foundDefaultRoute(), c.found) << c.name;
  }
}

TEST(DefaultRouteScanTest, ADumpSpreadOverDatagramsEndsAtItsDoneMessage) {
  DefaultRouteScan scan(kSequence);
  EXPECT_EQ(scan.feed(route(AF_INET, 24, RTN_UNICAST, RT_TABLE_MAIN)),
            DefaultRouteScan::Status::needMore);
  EXPECT_EQ(scan.feed(route(AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN) +
                      route(AF_INET, 32, RTN_UNICAST, RT_TABLE_MAIN)),
            DefaultRouteScan::Status::needMore);
  // A DONE from another sequence does not end this scan.
  EXPECT_EQ(scan.feed(done(kSequence + 1)), DefaultRouteScan::Status::needMore);
  EXPECT_EQ(scan.feed(done()), DefaultRouteScan::Status::done);
  EXPECT_TRUE(scan.foundDefaultRoute());
}

TEST(DefaultRouteScanTest, MalformedOrRefusedDumpsFail) {
  const std::string valid = route(AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN);
  std::string lengthPastTheEnd = valid;
  // Overwrites the first byte of nlmsg_len. The valid message is 16 + 12 = 28 bytes, so this
  // claims 32, past the end.
  lengthPastTheEnd[0] = static_cast<char>(valid.size() + 4);
  std::string lengthBelowHeader = valid;
  // 4 is smaller than the 16-byte header.
  lengthBelowHeader[0] = 4;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated header", valid.substr(0, 10)},
      {"length past the end", lengthPastTheEnd},
      {"length below the header", lengthBelowHeader},
      {"route body too short", message(RTM_NEWROUTE, kSequence, "ab")},
      {"kernel error", message(NLMSG_ERROR, kSequence, std::string(20, '\0'))},
  };
  for (const auto& [name, bytes] : cases) {
    DefaultRouteScan scan(kSequence);
    EXPECT_EQ(scan.feed(bytes), DefaultRouteScan::Status::failed) << name;
    // Once failed, a scan stays failed, even after a well-formed DONE.
    EXPECT_EQ(scan.feed(done()), DefaultRouteScan::Status::failed) << name;
  }
}

// The kernel's own answer: whatever this host's routes are, it must be readable, and a
// target watching it must start and stop cleanly.
TEST(DefaultRouteWatcherTest, ReadsThisHostsTableAndWatchesIt) {
  const auto hasDefaultRoute = DefaultRouteWatcher::hasDefaultRoute();
  ASSERT_TRUE(hasDefaultRoute.ok()) << hasDefaultRoute.error().description;

  DefaultRouteReachability target;
  // A new target's flags match the current kernel answer.
  EXPECT_EQ(target.flags(), DefaultRouteReachability::flagsFor(hasDefaultRoute.value()));
  ASSERT_TRUE(target.setCallback([](std::uint32_t) {}));
  const auto queue = DispatchQueue::createDriven("reachability.test");
  ASSERT_TRUE(target.scheduleWithQueue(queue));
  // Scheduling a target that is already scheduled fails until unschedule.
  EXPECT_FALSE(target.scheduleWithQueue(queue));
  target.unschedule();
  EXPECT_TRUE(target.scheduleWithQueue(queue));
}

}  // namespace
}  // namespace platform::netconfig
