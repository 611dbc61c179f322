#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/WiFiTracker.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// A recording Wi-Fi tracker. Records every call in `recorder`; completions wait for the test (see
// ScriptedCompletion) and are answered on the queue given at construction, else on the answering
// thread. The real one answers wifiStatus on "WiFiTrackerStatus".
class FakeWiFiTracker final : public WiFiTracker {
 public:
  explicit FakeWiFiTracker(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  Observable<std::set<std::string>>& networkDisplayNames() override;
  Observable<std::set<NetworkInterface>>& primaryInterfaces() override;
  Observable<std::set<std::string>>& ssids() override;
  std::vector<std::string> secureSSIDs() const override;
  std::vector<std::string> unsecureSSIDs() const override;
  void updateSSIDs() override;
  void updatePrimaryInterfaces() override;
  void wifiStatus(StatusCompletion completion) override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  ScriptedCompletion<StatusCompletion> wifiStatusAnswer{recorder};
  // What the getters answer.
  std::vector<std::string> secureSSIDsValue{};
  std::vector<std::string> unsecureSSIDsValue{};

 private:
  Observable<std::set<std::string>> networkDisplayNames_{std::set<std::string>{}};
  Observable<std::set<NetworkInterface>> primaryInterfaces_{std::set<NetworkInterface>{}};
  Observable<std::set<std::string>> ssids_{std::set<std::string>{}};
};

}  // namespace quillet::testing
