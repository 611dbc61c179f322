#pragma once

#include <string>
#include <string_view>

#include "platform/keychain/KeychainStatus.h"

namespace platform::keychain {

// The identity inside a PKCS#12 archive: its certificate and private key, opened with
// the archive's passphrase.
class Pkcs12Archive {
 public:
  // Opens `archive`. A wrong passphrase fails with kPkcs12VerifyFailure; bytes that
  // are not an archive, or an archive without a certificate and its key, with kDecode.
  static Status open(std::string_view archive, const std::string& passphrase,
                     Pkcs12Archive& contents);

  // The archive's friendly name for the identity, else the certificate's common name.
  const std::string& label() const { return label_; }
  // DER encodings.
  const std::string& certificate() const { return certificate_; }
  const std::string& privateKey() const { return privateKey_; }

 private:
  std::string label_;
  std::string certificate_;
  std::string privateKey_;
};

}  // namespace platform::keychain
