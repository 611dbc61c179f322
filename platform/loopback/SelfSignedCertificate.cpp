#include "platform/loopback/SelfSignedCertificate.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <stdexcept>
#include <utility>

namespace platform::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate: ") + what);
}

// Builds the extension with this certificate as both issuer and subject, then appends it at the
// end (position -1); a null extension or a failed append throws.
void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const platform::crypto::ExtensionPointer extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension != nullptr, "extension");
  check(X509_add_ext(certificate, extension.get(), -1) == 1, "add extension");
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate(std::string pemFile)
    : key_(EVP_EC_gen("P-256")), certificate_(X509_new()), pemFile_(std::move(pemFile)) {
  check(key_ && certificate_, "key");
  X509* cert = certificate_.get();
  // The value 2 is the zero-based encoding of X.509 version 3, the version that carries
  // extensions.
  check(X509_set_version(cert, 2) == 1, "version");
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the 8-byte serial positive when it is read as a signed ASN.1
  // integer.
  serial[0] &= 0x7F;
  const platform::crypto::BignumPointer number(BN_bin2bn(serial, sizeof serial, nullptr));
  check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr,
        "serial number");
  // Valid from an hour before now to a day after, so a client clock running a little behind still
  // sees it as current.
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "not after");
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                   0) == 1,
        "subject");
  // Issuer and subject are the same name because the certificate signs itself with its own key.
  check(X509_set_issuer_name(cert, name) == 1, "issuer");
  check(X509_set_pubkey(cert, key_.get()) == 1, "public key");
  addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  check(X509_sign(cert, key_.get(), EVP_sha256()) > 0, "sign");

  const platform::crypto::BioPointer file(BIO_new_file(pemFile_.c_str(), "w"));
  check(file != nullptr, "open");
  check(PEM_write_bio_X509(file.get(), cert) == 1 && BIO_flush(file.get()) == 1, "write");
  // The mode is set explicitly, so the file is readable by all whatever the process umask is.
  check(::chmod(pemFile_.c_str(), 0644) == 0, "mode");
}

// Each call makes a new context from the same certificate and key; a failure in any of the three
// calls throws.
platform::crypto::SslContextPointer SelfSignedCertificate::serverContext() const {
  platform::crypto::SslContextPointer context(SSL_CTX_new(TLS_server_method()));
  if (!context || SSL_CTX_use_certificate(context.get(), certificate_.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key_.get()) != 1) {
    throw std::runtime_error("TLS context");
  }
  return context;
}

}  // namespace platform::testing
