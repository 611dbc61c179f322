#pragma once

#include <string>

namespace platform::keychain::testing {

// Makes a PKCS#12 archive with a fresh key and a self-signed certificate, as the
// backend hands out client identities.
class TestIdentity {
 public:
  // `friendlyName` empty leaves the archive without one (the common name then labels
  // the identity).
  static std::string pkcs12(const std::string& commonName, const std::string& friendlyName,
                            const std::string& passphrase);
};

}  // namespace platform::keychain::testing
