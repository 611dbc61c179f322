#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/frameworks/HLControllerClient/HLCCompletions.h"

namespace platform::frameworks::hlc {

// The uncached manager: every call is one request to the backend controller. The
// cached manager sits in front of it.
class HLCManagerClient {
 public:
  // Who asks: the controller's address, the product's package name and the machine.
  struct Parameters {
    std::string controllerAddress;
    std::string packageName;
    std::string hardwareIdentifier;
  };
  // Makes the manager for a set of parameters; the agent is handed one so that tests
  // can put a scripted manager in place of the controller.
  using Factory = std::function<std::shared_ptr<HLCManagerClient>(const Parameters&)>;
  // What a credentials request brings: the record and the VPN name it belongs to.
  using CredentialsAnswer =
      std::function<void(std::shared_ptr<const HLCCredentials> credentials,
                         const std::optional<std::string>& vpnName, const OptionalError& error)>;

  virtual ~HLCManagerClient() = default;

  // `language` is the interface's, as "en-US".
  virtual void locationList(const std::string& language, LocationListCompletion completion) = 0;
  // `realAddress` is the client's public address outside the VPN, when known.
  virtual void optimalLocations(std::int32_t criteriaMode, bool keepCountry,
                                const std::optional<std::string>& countryId,
                                const std::optional<std::string>& stateId,
                                const std::optional<std::string>& realAddress,
                                OptimalLocationsCompletion completion) = 0;
  virtual void recommendedLocations(ReferenceListCompletion completion) = 0;
  virtual void speedTestLocations(ReferenceListCompletion completion) = 0;
  virtual void credentials(std::int32_t authenticationMethod, std::int32_t certificateFormat,
                           const std::optional<std::string>& locationFqdn,
                           CredentialsAnswer completion) = 0;
  virtual void authorizationResult(const std::optional<std::string>& sessionId,
                                   AuthorizationCompletion completion) = 0;
  virtual void vpnName(VpnNameCompletion completion) = 0;
  virtual void getDataUsage(DataUsageCompletion completion) = 0;
};

}  // namespace platform::frameworks::hlc
