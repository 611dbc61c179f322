#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::frameworks::hlc {

// How the VPN authenticates with the backend's credentials. The controller defines the
// values; the agent asks for the first.
enum class HLCAuthenticationMethod : std::int32_t { certificate = 1 };

// The form of a certificate the controller hands out; the agent asks for the first.
enum class HLCCertififcateFormat : std::int32_t { pkcs12 = 1 };

// VPN credentials from the backend controller. Holds secrets: never logged, kept at
// rest only in files readable by the user alone.
struct HLCCredentials {
  std::int32_t authenticationMethod = 0;
  // Seconds since 1970 after which the controller must be asked again.
  std::uint64_t credentialsValidUntilTs = 0;
  std::optional<std::vector<std::uint8_t>> pkcsKeystore{};
  std::optional<std::string> pkcsPassword{};
  std::optional<std::string> password{};

  bool operator==(const HLCCredentials&) const = default;
};

}  // namespace platform::frameworks::hlc
