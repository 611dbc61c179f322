/*
 * Answers the controller client's requests locally from a catalogue of locations, read at creation
 * from a file or, when that cannot be read or parsed, from the built-in one. Every request is
 * answered by queuing its completion on the client's own dispatch queue. Location answers are
 * derived from the catalogue's parallel lists of locations and country ids and from its three key
 * lists. Credentials come from identity(), which reuses a key and certificate kept in a user-only
 * JSON file or makes and keeps new ones.
 */
#include "platform/frameworks/HLControllerClient/HLCFileManagerClient.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/crypto/OpenSslPointers.h"
#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/Logger.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ReadFile.h"

namespace platform::frameworks::hlc {
namespace {

using Json = nlohmann::json;

// A few locations on reserved documentation names, so that nothing on the network is
// ever reached by mistake.
constexpr std::string_view kBuiltInCatalogue = R"({
  "vpnName": "vyrtulnet-local",
  "locations": [
    {"key": "de-fra", "fqdn": "de-fra.vpn.example.net", "countryId": "DE",
     "countryName": "Germany", "cityName": "Frankfurt", "type": 1},
    {"key": "nl-ams", "fqdn": "nl-ams.vpn.example.net", "countryId": "NL",
     "countryName": "Netherlands", "cityName": "Amsterdam", "type": 1},
    {"key": "us-nyc", "fqdn": "us-nyc.vpn.example.net", "countryId": "US",
     "countryName": "United States", "cityName": "New York", "type": 1},
    {"key": "jp-tyo", "fqdn": "jp-tyo.vpn.example.org", "countryId": "JP",
     "countryName": "Japan", "cityName": "Tokyo", "type": 1},
    {"key": "is-rey", "fqdn": "is-rey.vpn.example.org", "countryId": "IS",
     "countryName": "Iceland", "cityName": "Reykjavik", "egressIpCountryName": "Netherlands",
     "type": 2}
  ],
  "optimal": ["nl-ams", "de-fra", "us-nyc", "jp-tyo"],
  "recommended": ["de-fra", "us-nyc", "jp-tyo"],
  "speedTest": ["de-fra", "nl-ams", "us-nyc"]
})";

// 16 random bytes, which hexLower turns into 32 characters per secret.
constexpr std::size_t kSecretBytes = 16;
// One year of 365 days, leap days not counted.
constexpr long kCertificateLifetimeSeconds = 365L * 24 * 3600;
constexpr std::size_t kMaxCredentialsFileSize = 64 * 1024;

// An absent member and a member of another type both give nothing, so callers cannot tell the two
// apart.
std::optional<std::string> textMember(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The keys of `name`, each naming a location of `known`; nothing when the member is
// there but is not such an array.
std::optional<std::vector<std::string>> keyList(const Json& object, const char* name,
                                                const HLCLocationList& known) {
  const auto found = object.find(name);
  // An absent list is empty here; parseCatalogue checks presence itself to choose its defaults.
  if (found == object.end()) return std::vector<std::string>{};
  if (!found->is_array()) return std::nullopt;
  std::vector<std::string> keys;
  for (const Json& entry : *found) {
    if (!entry.is_string()) return std::nullopt;
    HLCLocationReference reference;
    reference.key = entry.get<std::string>();
    // A key naming no catalogue location rejects the whole list, and so the whole catalogue.
    if (!known.location(reference)) return std::nullopt;
    keys.push_back(*reference.key);
  }
  return keys;
}

std::shared_ptr<const HLCLocationReferenceList> referencesTo(const std::vector<std::string>& keys,
                                                             const HLCLocationList& list) {
  auto result = std::make_shared<HLCLocationReferenceList>();
  for (const std::string& key : keys) {
    HLCLocationReference reference;
    reference.key = key;
    // The fqdn is filled in only for keys the list knows; keys from keyList were all checked, so
    // theirs are always filled.
    if (const auto location = list.location(reference)) reference.fqdn = location->fqdn;
    result->references.push_back(std::move(reference));
  }
  return result;
}

std::optional<std::string> randomText() {
  std::string bytes(kSecretBytes, '\0');
  // A failed draw yields no secret rather than weak bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) !=
      1) {
    return std::nullopt;
  }
  return hexLower(bytes);
}

// A fresh key and a self-signed certificate named `name`, in a PKCS#12 archive whose
// friendly name is `name` too: the keychain labels the identity with it.
std::optional<std::vector<std::uint8_t>> makePkcs12(const std::string& name,
                                                    const std::string& passphrase) {
  // A new P-256 key for each archive; a null key or certificate ends here with nothing.
  const crypto::KeyPointer key(EVP_EC_gen("P-256"));
  const crypto::CertificatePointer certificate(X509_new());
  if (!key || !certificate) return std::nullopt;
  // Eight random bytes, read as a big-endian number, make the serial.
  std::string serial(8, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(serial.data()), 8) != 1) return std::nullopt;
  const crypto::BignumPointer serialNumber(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 8, nullptr));
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  // Version 2 is X.509 v3; the issuer is set to the subject and the certificate is signed with its
  // own key using SHA-256, valid from now for kCertificateLifetimeSeconds. Any failing step gives
  // nothing.
  if (!serialNumber || X509_set_version(certificate.get(), 2) != 1 ||
      !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kCertificateLifetimeSeconds) ||
      X509_set_pubkey(certificate.get(), key.get()) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(certificate.get(), subject) != 1 ||
      X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
    return std::nullopt;
  }
  // The zeros ask OpenSSL for its default encryption, iteration counts and key usage; no chain
  // certificates are added.
  const crypto::Pkcs12Pointer archive(PKCS12_create(passphrase.c_str(), name.c_str(), key.get(),
                                                    certificate.get(), nullptr, 0, 0, 0, 0, 0));
  if (!archive) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(archive.get(), &der);
  // Owns the buffer i2d_PKCS12 allocated, so it is freed on every return after this.
  const crypto::OpenSslBytesPointer owned(der);
  if (length <= 0) return std::nullopt;
  return std::vector<std::uint8_t>(der, der + length);
}

// JSON can escape a zero byte (\u0000), which no name can hold: a document with one is
// as malformed as one whose bytes are not UTF-8, which the parser refuses anywhere in it.
// A walk with a list of its own, since the parser takes nesting deeper than a stack would.
bool holdsZeroByte(const Json& document) {
  const auto zeroIn = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  std::vector<const Json*> pending{&document};
  // Values are taken from the back of the list, so the walk goes depth first without recursion; a
  // zero byte in any member name or string value ends it.
  while (!pending.empty()) {
    const Json& value = *pending.back();
    pending.pop_back();
    if (value.is_string() && zeroIn(value.get_ref<const std::string&>())) return true;
    if (value.is_array()) {
      for (const Json& element : value) pending.push_back(&element);
    } else if (value.is_object()) {
      for (const auto& member : value.items()) {
        if (zeroIn(member.key())) return true;
        pending.push_back(&member.value());
      }
    }
  }
  return false;
}

Error unsupported(const std::string& what) {
  // Code 2 marks a request this client does not support; code 1 is used for credentials it failed
  // to make.
  return Error{kErrorDomain, 2, "The local controller does not offer " + what};
}

}  // namespace

std::optional<HLCFileManagerClient::Catalogue> HLCFileManagerClient::parseCatalogue(
    std::string_view json) {
  // Parses without exceptions: malformed text gives a discarded value, checked next.
  const Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object() || holdsZeroByte(root)) return std::nullopt;
  const auto entries = root.find("locations");
  // A catalogue without at least one location is refused, so later lookups always have a list to
  // search.
  if (entries == root.end() || !entries->is_array() || entries->empty()) return std::nullopt;

  Catalogue catalogue;
  // An absent or non-string name takes the default, but an explicitly empty one refuses the
  // catalogue.
  catalogue.vpnName = textMember(root, "vpnName").value_or("vyrtulnet-local");
  if (catalogue.vpnName.empty()) return std::nullopt;
  std::vector<std::shared_ptr<const HLCLocation>> locations;
  for (const Json& entry : *entries) {
    if (!entry.is_object()) return std::nullopt;
    const auto key = textMember(entry, "key");
    const auto fqdn = textMember(entry, "fqdn");
    if (!key || !fqdn || key->empty() || fqdn->empty()) return std::nullopt;
    auto location = HLCLocation::create(*fqdn, *key);
    // The type may be left out; when given it must be an integer.
    if (const auto type = entry.find("type"); type != entry.end()) {
      if (!type->is_number_integer()) return std::nullopt;
      location->type = type->get<std::int32_t>();
    }
    HLCLocationDetails details{textMember(entry, "countryName"), textMember(entry, "cityName"),
                               textMember(entry, "egressIpCountryName")};
    // Details are attached only when at least one of the three texts is present.
    if (details != HLCLocationDetails{}) location->details = std::move(details);
    locations.push_back(std::move(location));
    // countryIds runs parallel to the locations by index, with an empty id for a location without
    // one; optimalLocations relies on that pairing.
    catalogue.countryIds.push_back(textMember(entry, "countryId").value_or(""));
  }
  catalogue.locations = std::make_shared<const HLCLocationList>(std::move(locations));

  auto optimal = keyList(root, "optimal", *catalogue.locations);
  auto recommended = keyList(root, "recommended", *catalogue.locations);
  auto speedTest = keyList(root, "speedTest", *catalogue.locations);
  // Any malformed key list refuses the whole catalogue, not just that list.
  if (!optimal || !recommended || !speedTest) return std::nullopt;
  std::vector<std::string> allKeys;
  for (const auto& location : catalogue.locations->locations()) allKeys.push_back(location->key);
  // Lists left out default to every key in file order, except recommended, which takes at most the
  // first three: five locations give the first three, two give both.
  catalogue.optimalKeys = root.contains("optimal") ? std::move(*optimal) : allKeys;
  catalogue.recommendedKeys =
      root.contains("recommended")
          ? std::move(*recommended)
          : std::vector<std::string>(allKeys.begin(),
                                     allKeys.begin() + std::min<std::ptrdiff_t>(3, allKeys.size()));
  catalogue.speedTestKeys = root.contains("speedTest") ? std::move(*speedTest) : allKeys;
  return catalogue;
}

// The parameters are not used. Only a built-in catalogue that fails to parse yields no client.
std::shared_ptr<HLCFileManagerClient> HLCFileManagerClient::create(const Parameters&,
                                                                   std::shared_ptr<Clock> clock) {
  std::optional<Catalogue> catalogue;
  const std::string path = paths::resolve(kLocationsPath);
  std::string contents;
  // A false result means the file was read; only then is it parsed and, if unusable, logged and
  // dropped.
  if (!readRegularFile(path, kMaxLocationsFileSize, contents)) {
    catalogue = parseCatalogue(contents);
    if (!catalogue) {
      Logger::global()->error("Ignoring the unusable location file " + path);
    }
  }
  if (!catalogue) catalogue = parseCatalogue(kBuiltInCatalogue);
  if (!catalogue) return nullptr;
  return std::shared_ptr<HLCFileManagerClient>(
      new HLCFileManagerClient(std::move(*catalogue), std::move(clock)));
}

HLCManagerClient::Factory HLCFileManagerClient::factory(std::shared_ptr<Clock> clock) {
  // The factory keeps the clock and passes it to every client it makes.
  return [clock](const Parameters& parameters) { return create(parameters, clock); };
}

HLCFileManagerClient::HLCFileManagerClient(Catalogue catalogue, std::shared_ptr<Clock> clock)
    : catalogue_(std::move(catalogue)),
      clock_(std::move(clock)),
      queue_(DispatchQueue::create("HLControllerClient", clock_)) {}

void HLCFileManagerClient::locationList(const std::string&, LocationListCompletion completion) {
  // The string argument is ignored; every caller gets the same shared list, not a copy.
  queue_->async([list = catalogue_.locations, completion] { completion(list, std::nullopt); });
}

void HLCFileManagerClient::optimalLocations(std::int32_t, bool keepCountry,
                                            const std::optional<std::string>& countryId,
                                            const std::optional<std::string>&,
                                            const std::optional<std::string>&,
                                            OptimalLocationsCompletion completion) {
  // Only keepCountry and countryId shape the answer; the other arguments are ignored. The result
  // is computed now and delivered on the queue.
  auto result = std::make_shared<HLCOptimalLocationsList>();
  const auto ranked = referencesTo(catalogue_.optimalKeys, *catalogue_.locations);
  for (const HLCLocationReference& reference : ranked->references) {
    if (keepCountry && countryId) {
      const auto& locations = catalogue_.locations->locations();
      // The key always comes from the optimal list, which was checked against the catalogue, so
      // the search always finds it and the index is in range.
      const auto at = std::find_if(locations.begin(), locations.end(),
                                   [&](const auto& entry) { return entry->key == reference.key; });
      if (catalogue_.countryIds[static_cast<std::size_t>(at - locations.begin())] != *countryId) {
        continue;
      }
    }
    result->references.push_back(reference);
  }
  // A country without a location of its own is served from the best one anywhere.
  if (result->references.empty()) result->references = ranked->references;
  queue_->async([result, completion] { completion(result, std::nullopt); });
}

void HLCFileManagerClient::recommendedLocations(ReferenceListCompletion completion) {
  queue_->async([list = referencesTo(catalogue_.recommendedKeys, *catalogue_.locations),
                 completion] { completion(list, std::nullopt); });
}

void HLCFileManagerClient::speedTestLocations(ReferenceListCompletion completion) {
  queue_->async([list = referencesTo(catalogue_.speedTestKeys, *catalogue_.locations), completion] {
    completion(list, std::nullopt);
  });
}

void HLCFileManagerClient::credentials(std::int32_t authenticationMethod,
                                       std::int32_t certificateFormat,
                                       const std::optional<std::string>&,
                                       CredentialsAnswer completion) {
  // Holds the client weakly: a client released before the task runs answers nothing, and its
  // completion is never called.
  std::weak_ptr<HLCFileManagerClient> weakSelf = weak_from_this();
  queue_->async([weakSelf, authenticationMethod, certificateFormat, completion] {
    const auto self = weakSelf.lock();
    if (!self) return;
    // Only certificate credentials in PKCS#12 form are offered; anything else gets the unsupported
    // error with no VPN name.
    if (authenticationMethod != static_cast<std::int32_t>(HLCAuthenticationMethod::certificate) ||
        certificateFormat != static_cast<std::int32_t>(HLCCertififcateFormat::pkcs12)) {
      completion(nullptr, std::nullopt, unsupported("these credentials"));
      return;
    }
    // May read or write the credentials file and make a key, so it runs on the queue rather than
    // in the caller.
    auto identity = self->identity();
    if (!identity) {
      completion(nullptr, std::nullopt,
                 Error{kErrorDomain, 1, "The local controller could not make credentials"});
      return;
    }
    auto credentials = std::make_shared<HLCCredentials>();
    credentials->authenticationMethod = authenticationMethod;
    // The expiry is whole seconds since the epoch of the client clock's wall time plus
    // kCredentialsLifetime.
    const auto validUntil = self->clock_->wallNow() + kCredentialsLifetime;
    credentials->credentialsValidUntilTs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(validUntil.time_since_epoch()).count());
    credentials->pkcsKeystore = std::move(identity->pkcs12);
    credentials->pkcsPassword = std::move(identity->pkcsPassword);
    credentials->password = std::move(identity->password);
    // Success hands over the catalogue's VPN name with the credentials.
    completion(std::move(credentials), self->catalogue_.vpnName, std::nullopt);
  });
}

void HLCFileManagerClient::authorizationResult(const std::optional<std::string>&,
                                               AuthorizationCompletion completion) {
  // Every session is authorized, with detail 0.
  queue_->async([completion] { completion(HLCAuthorizationResult::authorized, 0, std::nullopt); });
}

void HLCFileManagerClient::vpnName(VpnNameCompletion completion) {
  queue_->async([name = catalogue_.vpnName, completion] { completion(name, std::nullopt); });
}

void HLCFileManagerClient::getDataUsage(DataUsageCompletion completion) {
  // An empty usage record, never an error.
  queue_->async([completion] { completion(std::make_shared<const HLCDataUsage>(), std::nullopt); });
}

std::optional<HLCFileManagerClient::Identity> HLCFileManagerClient::identity() {
  // Held across reading, making and writing, so concurrent calls cannot each make and keep a
  // different identity.
  std::lock_guard lock(identityMutex_);
  const std::string path = paths::resolve(kCredentialsPath);
  std::string contents;
  if (!readRegularFile(path, kMaxCredentialsFileSize, contents)) {
    const Json stored = Json::parse(contents, nullptr, false);
    // A kept identity is reused only while it was made for the catalogue's current VPN name; a
    // different name makes a new one that replaces the file.
    if (stored.is_object() && textMember(stored, "vpnName") == catalogue_.vpnName) {
      const auto archive = textMember(stored, "pkcs12");
      const auto bytes = archive ? bytesFromHex(*archive) : std::nullopt;
      const auto pkcsPassword = textMember(stored, "pkcsPassword");
      const auto password = textMember(stored, "password");
      // A missing, empty or non-hex field in the kept file also leads to a fresh identity.
      if (bytes && !bytes->empty() && pkcsPassword && password) {
        return Identity{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), *pkcsPassword,
                        *password};
      }
    }
  }

  const auto pkcsPassword = randomText();
  const auto password = randomText();
  if (!pkcsPassword || !password) return std::nullopt;
  // The certificate's common name and the archive's friendly name are both the VPN name.
  auto archive = makePkcs12(catalogue_.vpnName, *pkcsPassword);
  if (!archive) return std::nullopt;
  const Json stored = {
      {"vpnName", catalogue_.vpnName},
      {"pkcs12",
       hexLower(std::string_view(reinterpret_cast<const char*>(archive->data()), archive->size()))},
      {"pkcsPassword", *pkcsPassword},
      {"password", *password}};
  // Directories 0700 and file 0600; an identity that cannot be kept is not handed out either, so a
  // newly made identity is given out only once it is on disk.
  if (createParentDirectories(path, 0700) || writeFileAtomically(path, stored.dump(), 0600)) {
    Logger::global()->error("Cannot keep the local controller's credentials in " + path);
    return std::nullopt;
  }
  return Identity{std::move(*archive), *pkcsPassword, *password};
}

}  // namespace platform::frameworks::hlc
