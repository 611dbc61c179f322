#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/frameworks/HLControllerClient/HLCAuthorizationResult.h"
#include "platform/frameworks/HLControllerClient/HLCCredentials.h"
#include "platform/frameworks/HLControllerClient/HLCDataUsage.h"
#include "platform/frameworks/HLControllerClient/HLCLocationList.h"
#include "platform/frameworks/HLControllerClient/HLCLocationReference.h"
#include "platform/runtime/Error.h"

namespace platform::frameworks::hlc {

// How the controller client answers: each completion runs once, with its results and
// then the error or none.
using LocationListCompletion =
    std::function<void(std::shared_ptr<const HLCLocationList> list, const OptionalError& error)>;
using OptimalLocationsCompletion = std::function<void(
    std::shared_ptr<const HLCOptimalLocationsList> list, const OptionalError& error)>;
using ReferenceListCompletion = std::function<void(
    std::shared_ptr<const HLCLocationReferenceList> list, const OptionalError& error)>;
using CredentialsCompletion = std::function<void(std::shared_ptr<const HLCCredentials> credentials,
                                                 const OptionalError& error)>;
// The number that comes with the result is the controller's own.
using AuthorizationCompletion = std::function<void(
    HLCAuthorizationResult result, std::uint32_t detail, const OptionalError& error)>;
using VpnNameCompletion =
    std::function<void(const std::optional<std::string>& vpnName, const OptionalError& error)>;
using DataUsageCompletion =
    std::function<void(std::shared_ptr<const HLCDataUsage> usage, const OptionalError& error)>;
using AddressCompletion = std::function<void(const std::optional<std::string>& address)>;

// The controller client's own failures.
inline constexpr const char* kErrorDomain = "HLCErrorDomain";

}  // namespace platform::frameworks::hlc
