#pragma once

#include <string>

#include "platform/crypto/OpenSslPointers.h"
#include "platform/runtime/testing/TemporaryDirectory.h"

namespace pemmit::testing {

// A key and a self-signed certificate for 127.0.0.1, made when constructed and never
// kept beyond the test: the certificate is written as PEM to a temporary file that a
// client can trust, and removed again on destruction.
class TestCertificate {
 public:
  TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  // The certificate alone, as PEM: a trust anchor for clients.
  const std::string& pemFile() const { return pemFile_; }

 private:
  platform::testing::TemporaryDirectory folder_;
  platform::crypto::KeyPointer key_;
  platform::crypto::CertificatePointer certificate_;
  std::string pemFile_;
};

}  // namespace pemmit::testing
