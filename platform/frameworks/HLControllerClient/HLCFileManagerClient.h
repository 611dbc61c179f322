#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frameworks/HLControllerClient/HLCManagerClient.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::frameworks::hlc {

// The controller the product uses when no backend is configured: the locations come
// from a JSON file under the root, else from a small built-in list, and the VPN
// credentials are a client identity made once on this machine.
//
// The file, when present, replaces the whole built-in list:
//   {"vpnName": text,
//    "locations": [{"key", "fqdn", "countryId", "countryName", "cityName",
//                   "egressIpCountryName" (texts), "type" (number)}, ...],
//    "optimal", "recommended", "speedTest": [location keys, in order]}
// Only "locations" with "key" and "fqdn" is required; "optimal" defaults to every
// location, "recommended" to the first three, "speedTest" to every location.
//
// Answers run on a queue of the client's own, one at a time.
class HLCFileManagerClient final : public HLCManagerClient,
                                   public std::enable_shared_from_this<HLCFileManagerClient> {
 public:
  static constexpr const char* kLocationsPath =
      "/Library/Application Support/VyrTulnet/config/controller-locations.json";
  // Holds the identity and its passwords (secrets): mode 0600 in a 0700 folder.
  static constexpr const char* kCredentialsPath =
      "~/Library/Application Support/VyrTulnet/Controller/credentials.json";
  // How long handed-out credentials count as valid.
  static constexpr std::chrono::hours kCredentialsLifetime{24 * 30};
  // The bound on the locations file, which another user may have written.
  static constexpr std::size_t kMaxLocationsFileSize = 1 << 20;

  static std::shared_ptr<HLCFileManagerClient> create(
      const Parameters& parameters, std::shared_ptr<Clock> clock = Clock::system());
  // The factory the agent uses when no backend is configured.
  static Factory factory(std::shared_ptr<Clock> clock = Clock::system());

  void locationList(const std::string& language, LocationListCompletion completion) override;
  void optimalLocations(std::int32_t criteriaMode, bool keepCountry,
                        const std::optional<std::string>& countryId,
                        const std::optional<std::string>& stateId,
                        const std::optional<std::string>& realAddress,
                        OptimalLocationsCompletion completion) override;
  void recommendedLocations(ReferenceListCompletion completion) override;
  void speedTestLocations(ReferenceListCompletion completion) override;
  void credentials(std::int32_t authenticationMethod, std::int32_t certificateFormat,
                   const std::optional<std::string>& locationFqdn,
                   CredentialsAnswer completion) override;
  void authorizationResult(const std::optional<std::string>& sessionId,
                           AuthorizationCompletion completion) override;
  void vpnName(VpnNameCompletion completion) override;
  void getDataUsage(DataUsageCompletion completion) override;

  // The catalogue as read at creation.
  struct Catalogue {
    std::string vpnName;
    std::shared_ptr<const HLCLocationList> locations;
    // Country identifier of each location, in the list's order.
    std::vector<std::string> countryIds;
    std::vector<std::string> optimalKeys;
    std::vector<std::string> recommendedKeys;
    std::vector<std::string> speedTestKeys;
  };
  // Nothing when `json` is not a usable catalogue.
  static std::optional<Catalogue> parseCatalogue(std::string_view json);
  const Catalogue& catalogue() const { return catalogue_; }

 private:
  HLCFileManagerClient(Catalogue catalogue, std::shared_ptr<Clock> clock);

  // The identity kept for the VPN name, made and stored when missing; nothing when
  // it can be neither read nor made.
  struct Identity {
    std::vector<std::uint8_t> pkcs12;
    std::string pkcsPassword;
    std::string password;
  };
  std::optional<Identity> identity();

  const Catalogue catalogue_;
  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<DispatchQueue> queue_;
  // Guards the identity's making, so two requests make one.
  std::mutex identityMutex_;
};

}  // namespace platform::frameworks::hlc
