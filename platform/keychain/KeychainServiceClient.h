#pragma once

#include <vector>

#include "platform/keychain/KeychainItem.h"
#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {

// Searches the system keychain through the keychain service, for a program that may
// not open the keychain's file (every user but the superuser). The service answers as
// the keychain would for the calling program, and refuses (kAuthorizationFailed) users
// it does not trust.
class KeychainServiceClient {
 public:
  // kNoSuchKeychain when the service cannot be reached or does not answer.
  static Status copyMatching(const KeychainQuery& query, std::vector<KeychainItem>& results);
};

}  // namespace platform::keychain
