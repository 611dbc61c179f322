/*
 * Opens a PKCS#12 archive with OpenSSL and keeps DER copies of its certificate and private key,
 * plus a label. open parses the bytes, checks the integrity MAC when one is present, then extracts
 * the key, certificate and chain, taking ownership of each at once so every exit frees them. The
 * label comes from the certificate's alias, else from its first common name.
 */
#include "platform/keychain/Pkcs12Archive.h"

#include <openssl/err.h>

#include "platform/crypto/OpenSslPointers.h"

namespace platform::keychain {
namespace {

using crypto::CertificatePointer;
using crypto::CertificateStackPointer;
using crypto::KeyPointer;
using crypto::OpenSslBytesPointer;
using crypto::Pkcs12Pointer;

// Passing a null buffer makes the encoder allocate one, which `owned` frees on every path; a
// length of zero or less gives an empty string, which open treats as failure.
template <typename T, typename Encode>
std::string derOf(T* object, Encode encode) {
  unsigned char* buffer = nullptr;
  const int length = encode(object, &buffer);
  const OpenSslBytesPointer owned(buffer);
  if (length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

std::string labelOf(X509* certificate) {
  int length = 0;
  if (const unsigned char* alias = X509_alias_get0(certificate, &length); alias && length > 0) {
    return std::string(reinterpret_cast<const char*>(alias), static_cast<size_t>(length));
  }
  const X509_NAME* subject = X509_get_subject_name(certificate);
  // Only the first common-name entry is used, and a subject without one gives an empty label.
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  // Converts whatever string type the name entry holds into UTF-8; a negative length means the
  // conversion failed.
  const int utf8Length = ASN1_STRING_to_UTF8(&utf8, data);
  const OpenSslBytesPointer owned(utf8);
  if (utf8Length < 0) return {};
  return std::string(reinterpret_cast<const char*>(utf8), static_cast<size_t>(utf8Length));
}

}  // namespace

Status Pkcs12Archive::open(std::string_view archive, const std::string& passphrase,
                           Pkcs12Archive& contents) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(archive.data());
  const Pkcs12Pointer parsed(d2i_PKCS12(nullptr, &cursor, static_cast<long>(archive.size())));
  // Failures leave reasons on the thread's OpenSSL error queue; nobody reads them.
  if (!parsed) {
    ERR_clear_error();
    return status::kDecode;
  }
  // An archive with no MAC skips this check and goes straight to parsing.
  if (PKCS12_mac_present(parsed.get()) &&
      !PKCS12_verify_mac(parsed.get(), passphrase.c_str(), static_cast<int>(passphrase.size()))) {
    ERR_clear_error();
    return status::kPkcs12VerifyFailure;
  }
  EVP_PKEY* rawKey = nullptr;
  X509* rawCertificate = nullptr;
  STACK_OF(X509)* rawChain = nullptr;
  const int opened =
      PKCS12_parse(parsed.get(), passphrase.c_str(), &rawKey, &rawCertificate, &rawChain);
  // Ownership is taken before `opened` is tested, so anything that was filled in is freed even
  // when parsing failed; the chain is not kept.
  const KeyPointer key(rawKey);
  const CertificatePointer certificate(rawCertificate);
  const CertificateStackPointer chain(rawChain);
  if (!opened || !key || !certificate) {
    ERR_clear_error();
    return status::kDecode;
  }

  contents.label_ = labelOf(certificate.get());
  contents.certificate_ = derOf(certificate.get(), i2d_X509);
  contents.privateKey_ = derOf(key.get(), i2d_PrivateKey);
  if (contents.certificate_.empty() || contents.privateKey_.empty()) return status::kDecode;
  return status::kSuccess;
}

}  // namespace platform::keychain
