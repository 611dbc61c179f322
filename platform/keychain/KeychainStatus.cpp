/*
 * Maps each status code to a short English text; a code without a case gets a generic text
 * carrying its number, so -1 gives "Unknown keychain status -1.".
 */
#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {

std::string describeStatus(Status code) {
  switch (code) {
    case status::kSuccess:
      return "No error.";
    case status::kIo:
      return "An input or output error occurred while the keychain was read or written.";
    case status::kFileNotFound:
      return "The file could not be found.";
    case status::kParameter:
      return "One or more parameters passed to the keychain were not valid.";
    case status::kPkcs12VerifyFailure:
      return "The archive's integrity check failed; the passphrase may be wrong.";
    case status::kAuthorizationFailed:
      return "The calling program is not allowed to use this keychain item.";
    case status::kNoSuchKeychain:
      return "The keychain does not exist or cannot be opened.";
    case status::kDuplicateItem:
      return "The item already exists in the keychain.";
    case status::kItemNotFound:
      return "The item could not be found in the keychain.";
    case status::kDecode:
      return "The data could not be decoded.";
    // Any code not listed above, including one decoded from a service reply, ends here rather than
    // failing.
    default:
      return "Unknown keychain status " + std::to_string(code) + ".";
  }
}

}  // namespace platform::keychain
