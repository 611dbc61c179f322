#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform::crypto {

// Owning pointers for the OpenSSL objects the tree handles: each frees its object with
// the library's own function.
template <auto Free>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

namespace detail {
inline void freeCertificateStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
// OPENSSL_free is a macro naming the caller's file and line, so it needs a function.
inline void freeOpenSslMemory(unsigned char* memory) { OPENSSL_free(memory); }
}  // namespace detail

using BignumPointer = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
using BioPointer = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;
using CertificatePointer = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
// A stack of certificates together with the certificates on it.
using CertificateStackPointer =
    std::unique_ptr<STACK_OF(X509), OpenSslDeleter<detail::freeCertificateStack>>;
using DigestContextPointer = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using ExtensionPointer = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;
using KeyContextPointer = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using KeyPointer = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
// Bytes OpenSSL allocated for the caller (DER encodings, UTF-8 conversions).
using OpenSslBytesPointer =
    std::unique_ptr<unsigned char, OpenSslDeleter<detail::freeOpenSslMemory>>;
using Pkcs12Pointer = std::unique_ptr<PKCS12, OpenSslDeleter<PKCS12_free>>;
using SslContextPointer = std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX_free>>;
using SslPointer = std::unique_ptr<SSL, OpenSslDeleter<SSL_free>>;

}  // namespace platform::crypto
