/*
 * Declares the recording IP-information double: three observables that tests drive directly, three
 * scripted answer slots for the asynchronous requests, and a preset field behind each synchronous
 * getter.
 */
#pragma once

#include <memory>

#include "platform/runtime/DispatchQueue.h"
#include "quillet/contracts/VpnConnectionIpInfo.h"
#include "quillet/testing/CallRecorder.h"
#include "quillet/testing/ScriptedCompletion.h"

namespace quillet::testing {

// Recording connection IP information. Records every call in `recorder`; completions wait for the
// test (see ScriptedCompletion) and are answered on the queue given at construction, else on the
// answering thread.
class FakeVpnConnectionIpInfo final : public VpnConnectionIpInfo {
 public:
  explicit FakeVpnConnectionIpInfo(std::shared_ptr<platform::DispatchQueue> queue = nullptr);

  // These reference getters expose the private observables below without copying them.
  Observable<std::optional<IPAddressInfo>>& publicAddressInfo() override;
  Observable<std::optional<IPAddressInfo>>& realAddressInfo() override;
  Observable<std::optional<SessionDetails>>& sessionDetails() override;
  // refresh and dictionary share a completion type but not a slot, so each must be answered
  // separately.
  void refresh(DictionaryCompletion completion) override;
  void onConnect(ConnectCompletion completion) override;
  // The only request without a completion; nothing here needs answering.
  void onDisconnect() override;
  void dictionary(DictionaryCompletion completion) override;
  std::optional<std::string> publicIpAddress() const override;
  std::optional<std::string> realIpAddress() const override;
  std::optional<std::string> sessionId() const override;
  std::optional<double> latitude() const override;
  std::optional<double> longitude() const override;
  std::optional<std::string> country() const override;
  std::optional<std::string> city() const override;
  std::shared_ptr<const HLCLocation> locationWithLocationList(
      const HLCLocationList& list) const override;

  // Every call received; mutable so that const operations record too.
  mutable CallRecorder recorder;

  // Each slot is built from recorder, so recorder must stay declared above these members or it
  // would be used before it is constructed.
  ScriptedCompletion<DictionaryCompletion> refreshAnswer{recorder};
  ScriptedCompletion<ConnectCompletion> onConnectAnswer{recorder};
  ScriptedCompletion<DictionaryCompletion> dictionaryAnswer{recorder};
  // What the getters answer.
  std::optional<std::string> publicIpAddressValue{};
  std::optional<std::string> realIpAddressValue{};
  std::optional<std::string> sessionIdValue{};
  std::optional<double> latitudeValue{};
  std::optional<double> longitudeValue{};
  std::optional<std::string> countryValue{};
  std::optional<std::string> cityValue{};
  // Returned for any list passed to locationWithLocationList.
  std::shared_ptr<const HLCLocation> locationWithLocationListValue{};

 private:
  // The observables start holding an empty optional, so readers see no address or session until
  // the test sets one.
  Observable<std::optional<IPAddressInfo>> publicAddressInfo_{std::optional<IPAddressInfo>{}};
  Observable<std::optional<IPAddressInfo>> realAddressInfo_{std::optional<IPAddressInfo>{}};
  Observable<std::optional<SessionDetails>> sessionDetails_{std::optional<SessionDetails>{}};
};

}  // namespace quillet::testing
