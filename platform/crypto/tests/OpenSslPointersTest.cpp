/*
 * Makes one object for each owning pointer type so the sanitizers can catch a deleter that leaks
 * or frees the wrong way.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/crypto/OpenSslPointers.h"

namespace platform::crypto {
namespace {

// The sanitizers see a leak or a wrong free if a deleter does not match its object.
TEST(OpenSslPointersTest, EachPointerFreesItsObject) {
  const KeyPointer key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  CertificatePointer certificate(X509_new());
  ASSERT_TRUE(certificate);
  ASSERT_EQ(X509_set_pubkey(certificate.get(), key.get()), 1);

  const CertificateStackPointer stack(sk_X509_new_null());
  ASSERT_TRUE(stack);
  // release hands the certificate to the stack, whose deleter frees it with the stack; keeping it
  // owned here too would free it twice.
  ASSERT_GT(sk_X509_push(stack.get(), certificate.release()), 0);

  // i2d_PUBKEY allocates the buffer itself when given a null pointer, and OpenSslBytesPointer then
  // owns it.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key.get(), &der);
  const OpenSslBytesPointer bytes(der);
  EXPECT_GT(length, 0);

  const BioPointer bio(BIO_new(BIO_s_mem()));
  const DigestContextPointer digest(EVP_MD_CTX_new());
  const KeyContextPointer keyContext(EVP_PKEY_CTX_new(key.get(), nullptr));
  const BignumPointer number(BN_new());
  const SslContextPointer sslContext(SSL_CTX_new(TLS_client_method()));
  ASSERT_TRUE(sslContext);
  // Declared after its context, so it is destroyed first.
  const SslPointer ssl(SSL_new(sslContext.get()));
  EXPECT_TRUE(bio && digest && keyContext && number && ssl);
}

}  // namespace
}  // namespace platform::crypto
