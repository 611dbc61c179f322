/*
 * Declares the interface through which the agent reaches the backend controller client; the
 * interface keeps no state of its own. Reads take a completion that receives either a shared
 * pointer to a const result or an optional value, always paired with an optional error. A caller
 * that needs its own queue must move the result there from the completion. The full list, the
 * optimal locations and the recommended locations each pair their reads with an invalidate call
 * and a refresh call. The two setters for blocks receive updates the client makes on its own. The
 * remote-configuration client is held weakly, so something else must keep it alive.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "quillet/contracts/HLCAuthorizationResult.h"
#include "quillet/contracts/HLCCredentials.h"
#include "quillet/contracts/HLCDataUsage.h"
#include "quillet/contracts/HLCLocationList.h"
#include "quillet/contracts/HLCLocationReference.h"

namespace quillet {

// A forward declaration is enough, since this header only names Herrik inside std::weak_ptr.
class Herrik;

// The agent's wrapper of the backend controller client: locations, credentials,
// session authorization and the VPN name.
//
// Every completion runs once, with its results and then the error, on a thread the
// controller client chooses.
class HLCManagerv4 {
 public:
  using Completion = std::function<void(const platform::OptionalError& error)>;
  using LocationListCompletion = std::function<void(std::shared_ptr<const HLCLocationList> list,
                                                    const platform::OptionalError& error)>;
  using OptimalLocationsCompletion = std::function<void(
      std::shared_ptr<const HLCOptimalLocationsList> list, const platform::OptionalError& error)>;
  using ReferenceListCompletion = std::function<void(
      std::shared_ptr<const HLCLocationReferenceList> list, const platform::OptionalError& error)>;
  using FqdnCompletion = std::function<void(const std::optional<std::string>& fqdn,
                                            const platform::OptionalError& error)>;
  using FqdnsCompletion = std::function<void(const std::optional<std::vector<std::string>>& fqdns,
                                             const platform::OptionalError& error)>;
  using ArrayCompletion =
      std::function<void(const std::optional<platform::PropertyValue::Array>& array,
                         const platform::OptionalError& error)>;
  using CredentialsCompletion = std::function<void(
      std::shared_ptr<const HLCCredentials> credentials, const platform::OptionalError& error)>;
  // The number that comes with the result is the controller's own.
  using AuthorizationCompletion = std::function<void(
      HLCAuthorizationResult result, std::uint32_t detail, const platform::OptionalError& error)>;
  using VpnNameCompletion = std::function<void(const std::optional<std::string>& vpnName,
                                               const platform::OptionalError& error)>;
  using DataUsageCompletion = std::function<void(std::shared_ptr<const HLCDataUsage> usage,
                                                 const platform::OptionalError& error)>;
  using LocationListUpdate = std::function<void(std::shared_ptr<const HLCLocationList> list)>;
  using Invalidation = std::function<void()>;

  virtual ~HLCManagerv4() = default;

  // The remote-configuration client; empty until the composition root sets it.
  virtual std::weak_ptr<Herrik> herrik() const = 0;
  // The manager does not own the client: once its last owner lets go, herrik() locks to empty.
  virtual void setHerrik(std::weak_ptr<Herrik> herrik) = 0;
  virtual std::string controllerAddress() const = 0;

  // Called with every location list the controller client refreshed on its own.
  virtual void setOnLocationListUpdate(LocationListUpdate block) = 0;
  // The block gets no list, so a listener has to call recommendedLocationsWithCompletion again to
  // see the new locations.
  virtual void setOnRecommendedLocationsInvalidation(Invalidation block) = 0;

  // Plain read; locationListRefreshCacheWithCompletion answers through the same completion type.
  virtual void locationListWithCompletion(LocationListCompletion completion) = 0;
  // Takes no completion, so nothing reports when the invalidation has taken effect.
  virtual void locationListInvalidateCache() = 0;
  virtual void locationListRefreshCacheWithCompletion(LocationListCompletion completion) = 0;

  // `criteriaMode` is the controller's optimal-location criteria value.
  virtual void optimalLocationsWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                const std::optional<std::string>& countryId,
                                                const std::optional<std::string>& stateId,
                                                OptimalLocationsCompletion completion) = 0;
  // Takes the same four arguments as optimalLocationsWithCriteriaMode, but answers with a single
  // optional name instead of a list.
  virtual void optimalLocationFqdnWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                   const std::optional<std::string>& countryId,
                                                   const std::optional<std::string>& stateId,
                                                   FqdnCompletion completion) = 0;
  // Same arguments again, answered as an optional vector of names.
  virtual void optimalLocationFqdnsWithCriteriaMode(std::int32_t criteriaMode, bool keepCountry,
                                                    const std::optional<std::string>& countryId,
                                                    const std::optional<std::string>& stateId,
                                                    FqdnsCompletion completion) = 0;
  virtual void optimalLocationsInvalidateCache() = 0;
  // Unlike the refresh of the location list, this refresh takes no completion.
  virtual void optimalLocationsRefreshCache() = 0;

  virtual void recommendedLocationsWithCompletion(ReferenceListCompletion completion) = 0;
  // Gives only the names of the recommended locations, not their reference list.
  virtual void recommendedLocationFqdns(FqdnsCompletion completion) = 0;
  virtual void recommendedLocationsInvalidateCache() = 0;
  // Like optimalLocationsRefreshCache, this refresh has no completion.
  virtual void recommendedLocationsRefreshCache() = 0;

  // The same speed-test locations as references. The speed-test locations have no invalidate or
  // refresh call here.
  virtual void speedTestLocationsWithCompletion(ReferenceListCompletion completion) = 0;
  // The speed-test locations as location dictionaries.
  virtual void speedTestLocationsArray(ArrayCompletion completion) = 0;

  // Asks with the first certificate format.
  virtual void credentialsWithAuthenticationMethod(std::int32_t authenticationMethod,
                                                   const std::optional<std::string>& locationFqdn,
                                                   CredentialsCompletion completion) = 0;
  // Use this overload when a certificate format other than the first is wanted.
  virtual void credentialsWithAuthenticationMethod(std::int32_t authenticationMethod,
                                                   std::int32_t certificateFormat,
                                                   const std::optional<std::string>& locationFqdn,
                                                   CredentialsCompletion completion) = 0;

  // Asks once, without retrying.
  virtual void authorizationResultWithSessionId(const std::optional<std::string>& sessionId,
                                                AuthorizationCompletion completion) = 0;
  // This overload carries a retry count and the wall-clock start of the attempts, unlike the
  // single-attempt form above.
  virtual void authorizationResultWithSessionId(const std::optional<std::string>& sessionId,
                                                std::int64_t retryCount,
                                                platform::Clock::WallTime start,
                                                AuthorizationCompletion completion) = 0;

  // The VPN name kept from the last provisioning, answered without a request.
  virtual std::optional<std::string> persistedVpnName() const = 0;
  // The asynchronous counterpart of persistedVpnName: its answer arrives through the completion.
  virtual void vpnNameWithCompletion(VpnNameCompletion completion) = 0;
  // The usage arrives as a shared pointer to a const record, or empty alongside an error.
  virtual void getDataUsageWithCompletion(DataUsageCompletion completion) = 0;
};

}  // namespace quillet
