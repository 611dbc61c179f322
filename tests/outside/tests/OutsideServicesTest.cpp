/*
 * Starts OutsideServices on a temporary root and drives it as the product would: plain GETs
 * through libcurl, an envelope sent over TLS through pemmit_send, and a check that
 * InstalledProduct writes the addresses into the agent's property list and the collector settings.
 * The fixture gathers every line the services tell under a mutex, because those lines arrive from
 * server threads while the test reads them.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "PemmitHalcyraConnectionsEvents.pb.h"
#include "pemmit-send/Delivery.h"
#include "pemmit-send/Deployment.h"
#include "platform/runtime/PropertyList.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "tests/outside/InstalledProduct.h"
#include "tests/outside/OutsideServices.h"

namespace outside {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// libcurl write callback: it appends each chunk to the string set as CURLOPT_WRITEDATA and returns
// the full byte count, since returning less makes libcurl abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A plain GET: the status, and the body in `body`.
long get(const std::string& url, std::string* body) {
  const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // "*" keeps any proxy taken from the environment out of loopback requests.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, body);
  // 0 stands for no HTTP answer at all, such as a refused connection or a failed TLS handshake.
  if (curl_easy_perform(curl.get()) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

class OutsideServicesTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Returned as a prvalue, which C++17 builds in place; this works even though the class cannot be
  // copied.
  OutsideServices makeServices(bool sendDisabled) {
    return OutsideServices({.sendDisabled = sendDisabled, .certificateFile = root_ / "cert.pem"},
                           [this](const std::string& line) {
                             std::lock_guard lock(mutex_);
                             lines_.push_back(line);
                           });
  }

  platform::testing::TemporaryRoot root_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(OutsideServicesTest, TheConfigurationTurnsTrackingOnAndSendingFollowsTheSwitch) {
  // Each pass builds and destroys its own services, so the lines come in order: first the one with
  // sending on, then the one with it off.
  for (const bool sendDisabled : {false, true}) {
    SCOPED_TRACE(sendDisabled);
    const OutsideServices services = makeServices(sendDisabled);
    std::string body;
    // The query is ignored by the handler's path check.
    ASSERT_EQ(get(services.addresses().remoteConfiguration + "?guid=G-1&version=4.0.0", &body),
              200);
    EXPECT_NE(body.find(sendDisabled ? R"("sendEnabled": false)" : R"("sendEnabled": true)"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(R"("standard": {"trackingEnabled": true)"), std::string::npos) << body;
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{"remote configuration fetched",
                                               "remote configuration fetched (sending disabled)"}));
}

TEST_F(OutsideServicesTest, TheCollectorAcknowledgesPemmitSendsEnvelopeAndTellsEachEvent) {
  const OutsideServices services = makeServices(false);
  namespace connection = com::korvel::vpn::analytics::client;
  connection::HlConnectionParams params;
  params.mutable_vpninfo()->set_latencykorvel(12);
  params.mutable_vpninfo()->set_latencyserver(3);
  params.mutable_vpninfo()->set_packetloss(10);
  pemmit::proto::Envelope envelope;
  auto* record = envelope.add_record();
  auto* connect = record->add_event();
  // The expected lines below show 13.4.1 as connect success, 13.4.3 as disconnect and 13.0.12 as
  // remote configuration updated; 13.9.9 has no name and is told by its numbers.
  for (const int part : {13, 4, 1}) connect->add_type(part);
  connect->set_blob(params.SerializeAsString());
  auto* disconnect = record->add_event();
  for (const int part : {13, 4, 3}) disconnect->add_type(part);
  // An empty parameters blob leaves the disconnect line without figures.
  disconnect->set_blob(connection::HlConnectionParams().SerializeAsString());
  auto* other = record->add_event();
  for (const int part : {13, 0, 12}) other->add_type(part);
  auto* unknown = record->add_event();
  for (const int part : {13, 9, 9}) unknown->add_type(part);

  // Reached only through the certificate it was given to trust.
  EXPECT_TRUE(pemmit::pemmit_send(&envelope, {services.addresses().collector, root_ / "cert.pem"},
                                  {}, 1000));
  // Without the CA file, the self-signed certificate is not trusted and the send fails before
  // reaching the handler, so the four events are told only once.
  EXPECT_FALSE(pemmit::pemmit_send(&envelope, {services.addresses().collector, ""}, {}, 1000));
  // Told in words; an event the product does not send by its identifier.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "telemetry event received: connect success (latency to the maker's host "
                         "12 ms, to the VPN server 3 ms, packet loss 10%)",
                         "telemetry event received: disconnect",
                         "telemetry event received: remote configuration updated",
                         "telemetry event received: event 13.9.9"}));
  // The failed send never reached the collector, so only one post is counted.
  EXPECT_NE(services.summary().find("1 telemetry post(s) with 4 event(s)"), std::string::npos)
      << services.summary();
}

TEST_F(OutsideServicesTest, TheCaptivePortalCheckAnswersAsAnOpenNetworkAndPagesHaveContent) {
  const OutsideServices services = makeServices(false);
  std::string status;
  EXPECT_EQ(get(services.addresses().captivePortal, &status), 200);
  EXPECT_EQ(status, "{\"status\": \"OK\"}\n");
  std::string page;
  EXPECT_EQ(get(services.addresses().messaging + "/toaster?lang=en", &page), 200);
  EXPECT_NE(page.find("<body>"), std::string::npos) << page;
  std::string missing;
  // The portal handler compares the whole path, so an extra segment gets 404.
  EXPECT_EQ(get(services.addresses().captivePortal + "/other", &missing), 404);
}

TEST_F(OutsideServicesTest, TheInstalledProductIsPointedAtTheServices) {
  const std::string info = root_.resolve(
      "/Applications/VYR! Tulnet.app/Contents/Library/LoginItems/Quillet.app/"
      "Contents/Info.plist");
  std::filesystem::create_directories(std::filesystem::path(info).parent_path());
  using platform::PropertyValue;
  ASSERT_FALSE(platform::PropertyList::writeFile(
      info,
      PropertyValue(PropertyValue::Dictionary{
          {"CFBundleIdentifier", "Quillet"},
          {"YPM", PropertyValue(PropertyValue::Dictionary{{"ProductID", 42},
                                                          {"URL", "https://m.example/ypm"}})}}),
      platform::PropertyList::Format::Xml, 0644));
  // Nothing connects to ports 1 to 4; the test only checks that these strings are written through
  // as given.
  const ServiceAddresses addresses{"http://127.0.0.1:1/configuration",
                                   "https://127.0.0.1:2/receive3",
                                   "/var/run/outside-services/collector.pem",
                                   "http://127.0.0.1:3/status",
                                   "http://127.0.0.1:4/ypm",
                                   "127.0.0.1"};
  SavedFiles saved;
  InstalledProduct(root_.path()).pointAt(addresses, saved);

  const auto written = platform::PropertyList::readFile(info);
  ASSERT_TRUE(written);
  // "(none)" stands for a missing key or a value that is not a string, so a failed expectation
  // still prints readably.
  const auto string = [&](const PropertyValue* value) {
    return value && value->asString() ? *value->asString() : std::string("(none)");
  };
  // Keys that pointAt does not touch keep their values, and so does ProductID inside YPM.
  EXPECT_EQ(string(written->find("CFBundleIdentifier")), "Quillet");
  EXPECT_EQ(string(written->find("RemoteConfigurationURL")), addresses.remoteConfiguration);
  EXPECT_EQ(string(written->find("CaptiveDetectionURL")), addresses.captivePortal);
  EXPECT_EQ(string(written->find("PingHostName")), "127.0.0.1");
  ASSERT_TRUE(written->find("YPM"));
  EXPECT_EQ(string(written->find("YPM")->find("URL")), addresses.messaging);
  EXPECT_EQ(written->find("YPM")->find("ProductID")->asInteger(), 42);

  // Both the agent and pemmit-send take the collector from the installation.
  const pemmit::Deployment deployment = pemmit::Deployment::installed();
  EXPECT_EQ(deployment.productionUrl, addresses.collector);
  EXPECT_EQ(deployment.caFile, root_.resolve(addresses.collectorCertificate));
}

}  // namespace
}  // namespace outside
