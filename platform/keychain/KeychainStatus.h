#pragma once

#include <cstdint>
#include <string>

namespace platform::keychain {

// The result of every keychain operation: 0 for success, otherwise a negative code.
// The codes callers test for keep the numbers that the product's code was written
// against, so "not found" or "authorization failed" mean the same everywhere.
using Status = std::int32_t;

namespace status {
inline constexpr Status kSuccess = 0;
inline constexpr Status kIo = -36;
inline constexpr Status kFileNotFound = -43;
inline constexpr Status kParameter = -50;
inline constexpr Status kPkcs12VerifyFailure = -25264;
inline constexpr Status kAuthorizationFailed = -25293;
inline constexpr Status kNoSuchKeychain = -25294;
inline constexpr Status kDuplicateItem = -25299;
inline constexpr Status kItemNotFound = -25300;
inline constexpr Status kDecode = -26275;
}  // namespace status

// A short English text for a status, for log lines and error texts.
std::string describeStatus(Status status);

}  // namespace platform::keychain
