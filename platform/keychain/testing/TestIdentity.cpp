/*
 * Builds throwaway client identities for tests: an EC P-256 key, a self-signed certificate for it,
 * and a PKCS#12 archive holding both, returned as DER bytes. Any OpenSSL failure ends the process
 * through fatal instead of returning an error, so callers get a complete archive or nothing at
 * all.
 */
#include "platform/keychain/testing/TestIdentity.h"

#include "platform/crypto/OpenSslPointers.h"
#include "platform/runtime/Fatal.h"

namespace platform::keychain::testing {

using crypto::CertificatePointer;
using crypto::KeyPointer;
using crypto::OpenSslBytesPointer;
using crypto::Pkcs12Pointer;

std::string TestIdentity::pkcs12(const std::string& commonName, const std::string& friendlyName,
                                 const std::string& passphrase) {
  const KeyPointer key(EVP_EC_gen("P-256"));
  const CertificatePointer certificate(X509_new());
  if (!key || !certificate) fatal("TestIdentity: cannot make a key");
  // Version 2 is X.509 v3, since the field counts from zero; the two time adjustments make the
  // certificate valid from now for one hour (3600 seconds).
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Issuer equals subject, and signing below uses the certificate's own key, which makes it
  // self-signed.
  X509_set_issuer_name(certificate.get(), name);
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
    fatal("TestIdentity: cannot sign");

  // A null friendly name leaves the archive without one; the zeros take OpenSSL's default
  // algorithms, iteration counts and key type.
  const Pkcs12Pointer archive(PKCS12_create(passphrase.c_str(),
                                            friendlyName.empty() ? nullptr : friendlyName.c_str(),
                                            key.get(), certificate.get(), nullptr, 0, 0, 0, 0, 0));
  if (!archive) fatal("TestIdentity: cannot make the archive");
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(archive.get(), &der);
  // i2d_PKCS12 allocated der; owning it here frees it when the function returns.
  const OpenSslBytesPointer owned(der);
  if (length <= 0) fatal("TestIdentity: cannot encode the archive");
  return std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
}

}  // namespace platform::keychain::testing
