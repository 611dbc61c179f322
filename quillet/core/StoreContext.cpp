/*
 * Derives each context value from two container files: a 256-byte "default" table and a 64-byte
 * seed per variant. Each seed byte picks one table byte to form a 64-byte salt, PBKDF2-HMAC-SHA256
 * stretches a password built from the variant's ranges into 256 bytes, and those bytes are XORed
 * with the SHA-256 digest of the variant's constant. contextFileBytes keeps both files scrambled
 * on disk and fills a missing one with fresh random bytes; a Wipe guard cleanses each intermediate
 * buffer on return.
 */
#include "quillet/core/StoreContext.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/crypto/Digest.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/GroupContainer.h"
#include "platform/runtime/ReadFile.h"

namespace quillet {
namespace {

constexpr std::size_t kDefaultTableSize = 256;
constexpr std::size_t kSeedSize = 64;
constexpr std::size_t kKeySize = 256;
constexpr int kIterations = 10000;

// Only keeps the seed files from reading as plain random bytes; the secrecy rests on
// the files' permissions.
constexpr std::uint8_t kMaskStart = 0x5C;
constexpr std::uint8_t kMaskStep = 0x3B;

struct Range {
  unsigned long location;
  unsigned long length;
};

struct Variant {
  const char* seedFileName;
  // Obfuscation only, like the scrambling.
  std::string_view constant;
  std::array<Range, 2> passwordRanges;
  // The codes of the derivation's steps: salt, derived key, derivation, digest, result.
  long firstCode;
};

constexpr Variant kStoreVariant{
    "store", "q7Lr2VxN9pEw4KtZb8YcJ3mHs6DfUa1G", {{{3, 17}, {41, 9}}}, 12};
constexpr Variant kDiskVariant{"disk", "Rk5Tn0Wq8ZcVx2Mb7LsPd4Jy9Hf3Ga", {{{11, 5}, {27, 33}}}, 19};

// contextFileBytes uses these fixed codes; derivation failures use the variant's firstCode plus a
// step offset instead.
enum Code : long {
  kNoContainer = 1,
  kFolderNotCreated = 2,
  kUnreadable = 5,
  kNoRandomBytes = 9,
  kNotWritten = 8,
};

platform::Error contextError(long code) { return platform::Error{kStoreContextErrorDomain, code}; }

// Zeroes a secret buffer when it goes out of scope, on every path.
class Wipe {
 public:
  explicit Wipe(std::string& bytes) : bytes_(bytes) {}
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;
  ~Wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

 private:
  std::string& bytes_;
};

// XOR with a mask that grows by kMaskStep per byte modulo 256, so applying it twice restores the
// input; byte 5 uses 0x5C + 5 × 0x3B = 387, which wraps to 0x83.
std::string scrambled(std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto mask = static_cast<std::uint8_t>(kMaskStart + kMaskStep * i);
    out[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ mask);
  }
  return out;
}

// Writes each range as "{location, length}" text and joins them, so a range {3, 17} contributes
// "{3, 17}".
std::string passwordOf(const Variant& variant) {
  std::string password;
  for (const Range& range : variant.passwordRanges) {
    password += "{" + std::to_string(range.location) + ", " + std::to_string(range.length) + "}";
  }
  return password;
}

platform::Result<std::string> contextData(std::string_view group, const Variant& variant) {
  auto table = contextFileBytes(group, "default", kDefaultTableSize);
  if (!table) return table.error();
  std::string defaults = table.take();
  const Wipe wipeDefaults(defaults);
  auto seedBytes = contextFileBytes(group, variant.seedFileName, kSeedSize);
  if (!seedBytes) return seedBytes.error();
  std::string seed = seedBytes.take();
  const Wipe wipeSeed(seed);

  std::string salt(kSeedSize, '\0');
  const Wipe wipeSalt(salt);
  for (std::size_t i = 0; i < kSeedSize; ++i) {
    // Casting the seed byte to uint8_t keeps the index between 0 and 255, inside the 256-byte
    // table, even where char is signed.
    salt[i] = defaults[static_cast<std::uint8_t>(seed[i])];
  }

  std::string derived(kKeySize, '\0');
  const Wipe wipeDerived(derived);
  std::string password = passwordOf(variant);
  const Wipe wipePassword(password);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kIterations, EVP_sha256(),
                        static_cast<int>(derived.size()),
                        reinterpret_cast<unsigned char*>(derived.data())) != 1) {
    // For the store variant, firstCode 12 makes a PBKDF2 failure code 14 and a digest failure code
    // 15.
    return contextError(variant.firstCode + 2);
  }
  const std::optional<std::string> digest = platform::crypto::sha256(variant.constant);
  if (!digest) return contextError(variant.firstCode + 3);

  std::string result(kKeySize, '\0');
  for (std::size_t i = 0; i < kKeySize; ++i) {
    // The digest repeats across the key: byte 40 is XORed with digest byte 40 % 32 = 8.
    result[i] = static_cast<char>(derived[i] ^ (*digest)[i % digest->size()]);
  }
  return result;
}

}  // namespace

platform::Result<std::string> contextFileBytes(std::string_view group, const std::string& name,
                                               std::size_t size) {
  const std::optional<std::string> container = platform::GroupContainer::path(group);
  if (!container) return contextError(kNoContainer);
  // Only this user's processes may read the seeds.
  if (platform::createDirectories(*container, 0700)) return contextError(kFolderNotCreated);
  const std::string path = *container + "/" + name;

  std::string stored;
  // Reading at most size + 1 bytes lets a longer file show up as a wrong size instead of being cut
  // to fit.
  const platform::OptionalError readError = platform::readRegularFile(path, size + 1, stored);
  const Wipe wipeStored(stored);
  if (!readError) {
    if (stored.size() != size) return contextError(kUnreadable);
    return scrambled(stored);
  }
  // Only a missing file (POSIX ENOENT) leads to new bytes; any other read failure is kUnreadable,
  // and the file is left in place.
  if (readError->domain != platform::Error::kPosixDomain || readError->code != ENOENT) {
    return contextError(kUnreadable);
  }

  std::string random(size, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(size)) != 1) {
    OPENSSL_cleanse(random.data(), random.size());
    return contextError(kNoRandomBytes);
  }
  std::string copy = scrambled(random);
  const Wipe wipeCopy(copy);
  // The scrambled copy is written atomically with mode 0600, and the unscrambled bytes are
  // returned only after the write succeeds.
  if (platform::writeFileAtomically(path, copy, 0600)) {
    OPENSSL_cleanse(random.data(), random.size());
    return contextError(kNotWritten);
  }
  return random;
}

platform::Result<std::string> storeContextData(std::string_view group) {
  return contextData(group, kStoreVariant);
}

platform::Result<std::string> diskContextData(std::string_view group) {
  return contextData(group, kDiskVariant);
}

}  // namespace quillet
