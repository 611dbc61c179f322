/*
 * Drives ConfiguredIPInfoClient and ConfiguredSessionDirectorClient from one shared address file
 * in a temporary folder, and flips a shared connected flag to check which address each client
 * reports. answerOf turns every request into a blocking call by waiting on a promise that the
 * client's queue fulfils.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/frameworks/IPInfo/ConfiguredIPInfoClient.h"
#include "platform/frameworks/SessionDirector/ConfiguredSessionDirectorClient.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace platform {
namespace {

using ipinfo::ConfiguredIPInfoClient;
using ipinfo::IPAddressInfo;
using sessiondirector::ConfiguredSessionDirectorClient;
using sessiondirector::SessionDetails;
using sessiondirector::SessionDirectorClient;

// Waits for one answer that arrives on the client's queue.
template <typename T>
T answerOf(const std::function<void(std::function<void(T)>)>& request) {
  std::promise<T> answer;
  // Capturing the promise by reference holds because get() below does not return until the
  // completion has set it.
  request([&](T value) { answer.set_value(std::move(value)); });
  return answer.get_future().get();
}

class ConfiguredClientsTest : public ::testing::Test {
 protected:
  void writeAddresses(PropertyValue::Dictionary contents) {
    ASSERT_FALSE(PropertyList::writeFile(path_, PropertyValue(std::move(contents)),
                                         PropertyList::Format::Xml, 0600));
  }
  Result<IPAddressInfo> myInfo() {
    return answerOf<Result<IPAddressInfo>>(
        [&](auto completion) { ipInfo_.retrieveMyIPInfo(std::move(completion)); });
  }
  Result<SessionDetails> session() {
    return answerOf<Result<SessionDetails>>(
        [&](auto completion) { director_.sessionDetails(std::move(completion)); });
  }

  testing::TemporaryDirectory folder_;
  const std::string path_ = folder_ / "addresses.plist";
  // Atomic because both clients read it on their own queues while the test thread sets it.
  std::atomic<bool> connected_ = false;
  ConfiguredIPInfoClient ipInfo_{path_, [this] { return connected_.load(); }};
  ConfiguredSessionDirectorClient director_{path_, [this] { return connected_.load(); }};
};

TEST_F(ConfiguredClientsTest, AnswersTheRealAddressAndWhileConnectedTheVpnOne) {
  // Nothing has been written yet, so the file does not exist and the client answers with an error
  // in its domain.
  EXPECT_EQ(myInfo().error().domain, ConfiguredIPInfoClient::kErrorDomain);

  writeAddresses({{"RealAddress", PropertyValue::Dictionary{{"Address", "198.51.100.4"},
                                                            {"CountryId", "DE"},
                                                            {"CityName", "Berlin"},
                                                            {"Latitude", 52.5},
                                                            {"Longitude", 13.4}}},
                  {"VpnAddress", PropertyValue::Dictionary{{"Address", "203.0.113.9"},
                                                           {"CountryName", "Sweden"}}},
                  {"SessionId", "session-1"}});
  // Fields go in declaration order: address, city, country id, country name, latitude, longitude.
  // Keys absent from the dictionary stay empty.
  const IPAddressInfo real{"198.51.100.4", "Berlin", "DE", std::nullopt, 52.5, 13.4};
  const IPAddressInfo vpn{"203.0.113.9", std::nullopt, std::nullopt, "Sweden"};
  EXPECT_EQ(myInfo().value(), real);
  // While disconnected the director reports no session, even though the file holds a SessionId.
  EXPECT_EQ(session().error().code, SessionDirectorClient::kNoSession);

  connected_ = true;
  EXPECT_EQ(myInfo().value(), vpn);
  EXPECT_EQ(session().value(), (SessionDetails{"198.51.100.4", "session-1"}));
  const auto infos = answerOf<Result<ipinfo::IPInfoClient::MyIpAndInfos>>([&](auto completion) {
    ipInfo_.retrieveIPInfo({"198.51.100.4", "192.0.2.1"}, std::move(completion));
  });
  EXPECT_EQ(infos.value().mine, vpn);
  // The listed address that matches RealAddress gets its full info, while one the file does not
  // know comes back with only its address.
  EXPECT_EQ(infos.value().infos, (std::vector<IPAddressInfo>{real, {"192.0.2.1"}}));
}

}  // namespace
}  // namespace platform
