#pragma once

#include <string>

#include "platform/crypto/OpenSslPointers.h"

namespace platform::testing {

// A key and a self-signed certificate for 127.0.0.1, made at start and never kept beyond
// the run. The certificate alone is written as PEM to `pemFile` (readable by all, like
// any certificate): the explicit trust anchor a client is given for this server.
class SelfSignedCertificate {
 public:
  // Throws std::runtime_error when OpenSSL cannot make or write it.
  explicit SelfSignedCertificate(std::string pemFile);
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  const std::string& pemFile() const { return pemFile_; }
  // A TLS server context that presents this certificate.
  platform::crypto::SslContextPointer serverContext() const;

 private:
  platform::crypto::KeyPointer key_;
  platform::crypto::CertificatePointer certificate_;
  std::string pemFile_;
};

}  // namespace platform::testing
