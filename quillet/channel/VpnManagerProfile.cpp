/*
 * Installs and connects a VPN profile for a given server through the daemon, driven by the state
 * changes of a system network service. connectWithFqdn checks which server the installed profile
 * points at; a profile for another server is removed, and the attempt starts over once the removal
 * has been seen and a settling delay has passed. Otherwise provision gets credentials, from a
 * keychain cache while they are valid or else from the controller, has the daemon install the
 * identity along with a digest that proves the service secret, and asks the daemon to insert the
 * profile; the connection starts after the system reports the new service. The status, the
 * delegate and the one-shot actions onProfileRemoval_ and onProfileInstallation_ are shared under
 * mutex_, and no asynchronous reply keeps the manager alive.
 */
#include "quillet/channel/VpnManagerProfile.h"

#include <utility>
#include <vector>

#include "common/serviceframe/ServiceSecretItem.h"
#include "platform/frameworks/HLControllerClient/HLCCredentialsArchive.h"
#include "platform/frameworks/KeychainProxy/KeychainProxy.h"
#include "platform/keychain/Keychain.h"
#include "platform/runtime/Fatal.h"
#include "quillet/channel/ErrorDescription.h"
#include "quillet/channel/ShaSignature.h"

namespace quillet {
namespace {

namespace store = platform::keychain;
using platform::frameworks::hlc::HLCCredentialsArchive;
using platform::frameworks::keychain::KeychainAvailability;
using platform::frameworks::keychain::KeychainProxy;
using platform::frameworks::keychain::KeychainReplication;
using platform::frameworks::keychain::KeychainVariant;

// The domain given to keychain status codes in the errors that serviceSecret reports.
constexpr const char* kOsStatusDomain = "NSOSStatusErrorDomain";
constexpr const char* kServiceNameMissing = "Service name not initialized";
constexpr const char* kNoCredentials = "Controller v4 returned neither credentials not error";
constexpr const char* kNoCertificateCredentials =
    "Controller v4 returned neither certificate credentials not error";
constexpr const char* kNoDigest = "Failed to get service secret's SHA256";

// VpnManagerStatus by network service state plus one.
constexpr std::int64_t kStatusByState[] = {1, 2, 3, 4, 6};

// Copies the bytes unchanged into a string, the form in which the PKCS #12 data is hashed and
// sent.
std::string asText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The form used in log lines: domain, code, then description, for example "D 5: text".
std::string printed(const platform::Error& error) {
  return error.domain + " " + std::to_string(error.code) + ": " + errorDescription(error);
}

// A new handle for each use, for the user's keychain under the credentials component;
// cachedCredentials and cacheCredentials both use it, so they read and write the same entries.
KeychainProxy credentialsKeychain() {
  return KeychainProxy::newDefaultKeychainWithComponent(VpnManagerProfile::kCredentialsComponent,
                                                        KeychainVariant::kUser);
}

}  // namespace

std::shared_ptr<VpnManagerProfile> VpnManagerProfile::create(Dependencies dependencies) {
  std::shared_ptr<VpnManagerProfile> manager(new VpnManagerProfile(std::move(dependencies)));
  std::weak_ptr<VpnManagerProfile> weakManager = manager;
  // The observer is installed before the service search starts, so any state change the search
  // reports reaches statusChanged; it holds the manager weakly, and the destructor removes it.
  manager->observation_ = manager->networkConnection_->status().observe(
      [weakManager](std::int32_t newState, std::int32_t oldState) {
        if (const auto self = weakManager.lock()) self->statusChanged(newState, oldState);
      });
  manager->networkConnection_->searchNetworkServices();
  return manager;
}

VpnManagerProfile::VpnManagerProfile(Dependencies dependencies)
    : networkConnection_(std::move(dependencies.networkConnection)),
      service_(std::move(dependencies.service)),
      hlcManager_(std::move(dependencies.hlcManager)),
      mainQueue_(std::move(dependencies.mainQueue)),
      logger_(dependencies.logger ? std::move(dependencies.logger) : platform::Logger::global()) {}

VpnManagerProfile::~VpnManagerProfile() {
  // Removes the observer that create() installed; because it held only a weak pointer, a callback
  // already under way finds nothing to lock.
  networkConnection_->status().removeObservation(observation_);
}

// States outside kStatusInvalid to kStatusDisconnecting give nothing; the others index the table
// at state + 1, so state 2, for example, gives kStatusByState[3], which is 4.
std::optional<std::int64_t> VpnManagerProfile::statusOfServiceState(std::int32_t state) {
  if (state < NetworkConnection::kStatusInvalid ||
      state > NetworkConnection::kStatusDisconnecting) {
    return std::nullopt;
  }
  return kStatusByState[state + 1];
}

std::weak_ptr<VpnManagerDelegate> VpnManagerProfile::delegate() const {
  // Returns a copy of the weak reference, taken under mutex_ because statusChanged reads it as
  // well.
  std::lock_guard lock(mutex_);
  return delegate_;
}

void VpnManagerProfile::setDelegate(std::weak_ptr<VpnManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::int64_t VpnManagerProfile::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void VpnManagerProfile::statusChanged(std::int32_t newState, std::int32_t oldState) {
  const auto newValue = statusOfServiceState(newState);
  // An unknown new state is logged and ignored, and status_ keeps its old value.
  if (!newValue) {
    logger_->error("Cannot get new VPN status from network connection: state " +
                   std::to_string(newState));
    return;
  }
  // An unknown old state counts as 0; oldValue is used only in the log line.
  const std::int64_t oldValue = statusOfServiceState(oldState).value_or(0);
  std::int64_t stored = 0;
  std::shared_ptr<VpnManagerDelegate> delegate;
  Action action;
  {
    std::lock_guard lock(mutex_);
    // A repeated value changes nothing and runs no action.
    if (*newValue == status_) return;
    stored = std::exchange(status_, *newValue);
    delegate = delegate_.lock();
    // Status 1 takes the pending removal action; status 2 reached straight from 1 takes the
    // pending installation action. std::exchange clears each one, so it runs at most once; for
    // example, going from 1 to 2 takes onProfileInstallation_, while going from 3 to 2 takes
    // nothing.
    if (*newValue == 1) {
      action = std::exchange(onProfileRemoval_, nullptr);
    } else if (*newValue == 2 && stored == 1) {
      action = std::exchange(onProfileInstallation_, nullptr);
    }
  }
  // stored is the status held before this change, which can differ from the reported oldValue.
  logger_->info("Network connection state changed, stored value: " + std::to_string(stored) +
                ", oldValue: " + std::to_string(oldValue) +
                ", newValue: " + std::to_string(*newValue));
  // The delegate and the action run after the lock is released, so either may call back into the
  // manager; the delegate hears first.
  if (delegate) delegate->vpnManagerStatusChanged(*newValue, stored);
  if (action) action();
}

void VpnManagerProfile::connectWithFqdn(const std::string& fqdn, Completion completion) {
  // An empty completion is replaced with one that does nothing, so every later step can call it
  // without a check.
  if (!completion) completion = [](const platform::OptionalError&) {};
  const std::int64_t current = status();
  const std::string serviceName = networkConnection_->serviceName();
  // At status 1 or below, or without a service name, no current profile is looked up, and
  // provisioning starts with no current server.
  if (current <= 1 || serviceName.empty()) {
    provision(fqdn, std::nullopt, completion);
    return;
  }
  std::weak_ptr<VpnManagerProfile> weakSelf = weak_from_this();
  service_->profileWithUserDefinedName(
      serviceName, [weakSelf, fqdn, completion](const std::optional<std::string>&,
                                                const std::optional<std::string>& remoteAddress,
                                                const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        // A failed look-up is no failure: the attempt goes on as if nothing were installed.
        const std::optional<std::string> server = error ? std::nullopt : remoteAddress;
        // With no known server, or with the same server, provisioning goes ahead, and it may just
        // start the existing profile.
        if (!server || *server == fqdn) {
          self->provision(fqdn, server, completion);
          return;
        }
        // Another server's profile: once the system has dropped it, start over.
        {
          std::lock_guard lock(self->mutex_);
          // The removal action is set up before the removal is requested, so the status change the
          // removal causes finds it; when it runs it waits kSettleDelay on the main queue and
          // calls connectWithFqdn again, which at status 1 provisions without a current server.
          self->onProfileRemoval_ = [weakSelf, fqdn, completion] {
            if (const auto owner = weakSelf.lock()) {
              owner->afterSettling([fqdn, completion](VpnManagerProfile& manager) {
                manager.connectWithFqdn(fqdn, completion);
              });
            }
          };
        }
        const std::string name = self->networkConnection_->serviceName();
        // The removal keeps the credentials and has no completion; the caller hears from the
        // attempt that starts over.
        if (!name.empty()) self->service_->removeProfileWithUserDefinedName(name, "", true, {});
      });
}

void VpnManagerProfile::provision(const std::string& fqdn,
                                  const std::optional<std::string>& currentServer,
                                  const Completion& completion) {
  std::weak_ptr<VpnManagerProfile> weakSelf = weak_from_this();
  // credentials yields the XAuth password and whether an identity was just installed.
  credentials([weakSelf, fqdn, currentServer, completion](platform::Result<Provisioned> result) {
    const auto self = weakSelf.lock();
    if (!self) return;
    if (!result) {
      completion(result.error());
      return;
    }
    const auto vpnName = self->hlcManager_->persistedVpnName();
    if (!vpnName) {
      // Nothing can be installed without the name; report it rather than succeed.
      completion(messageError(kNoCertificateCredentials));
      return;
    }
    // When no identity was newly installed and the profile already points at fqdn, the existing
    // profile is only started; for example, cached credentials whose identity is already in the
    // keychain, with the current server equal to fqdn, go straight to start.
    if (!result.value().identityInstalled && currentServer == fqdn) {
      self->start(completion);
      return;
    }
    // Every other case inserts a profile for fqdn under the persisted VPN name.
    self->insertProfile(*vpnName, fqdn, result.value().xAuthPassword, completion);
  });
}

void VpnManagerProfile::credentials(ProvisionCompletion completion) {
  // A cached entry under the persisted VPN name is tried first; with no name, or no valid entry,
  // the controller is asked.
  if (const auto vpnName = hlcManager_->persistedVpnName()) {
    if (auto cached = cachedCredentials(*vpnName)) {
      useCredentials(std::move(cached), true, completion);
      return;
    }
  }
  std::weak_ptr<VpnManagerProfile> weakSelf = weak_from_this();
  hlcManager_->credentialsWithAuthenticationMethod(
      kAuthenticationMethod, kCertificateFormat, std::nullopt,
      [weakSelf, completion](std::shared_ptr<const HLCCredentials> credentials,
                             const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        if (error) {
          completion(*error);
          return;
        }
        const auto vpnName = self->hlcManager_->persistedVpnName();
        // Credentials that are missing or use another authentication method, or a missing VPN
        // name, are treated as no answer.
        if (!credentials || credentials->authenticationMethod != kAuthenticationMethod ||
            !vpnName) {
          completion(messageError(kNoCredentials));
          return;
        }
        // Fresh credentials are cached before they are used, so later attempts can skip the
        // controller until they expire.
        self->cacheCredentials(*credentials, *vpnName);
        self->useCredentials(std::move(credentials), false, completion);
      });
}

void VpnManagerProfile::useCredentials(std::shared_ptr<const HLCCredentials> credentials,
                                       bool cached, const ProvisionCompletion& completion) {
  const auto vpnName = hlcManager_->persistedVpnName();
  // The password, the PKCS #12 password, the keystore and the VPN name are all required; the
  // password later serves as the XAuth password.
  if (!credentials->password || !credentials->pkcsPassword || !credentials->pkcsKeystore ||
      !vpnName) {
    completion(messageError(kNoCertificateCredentials));
    return;
  }
  // Only cached credentials may skip installation, and only when an identity with that exact label
  // is already in the system keychain; fresh credentials are always installed.
  if (cached && identityPresent(*vpnName)) {
    completion(Provisioned{*credentials->password, false});
    return;
  }
  installIdentity(asText(*credentials->pkcsKeystore), *credentials->pkcsPassword, *vpnName,
                  *credentials->password, completion);
}

void VpnManagerProfile::installIdentity(std::string pkcs12, std::string passphrase,
                                        std::string vpnName, std::string xAuthPassword,
                                        ProvisionCompletion completion) {
  std::weak_ptr<VpnManagerProfile> weakSelf = weak_from_this();
  // The first read may ask the daemon to repair access and then read once more.
  serviceSecret(true, [weakSelf, pkcs12 = std::move(pkcs12), passphrase = std::move(passphrase),
                       vpnName = std::move(vpnName), xAuthPassword = std::move(xAuthPassword),
                       completion](platform::Result<std::string> secret) {
    const auto self = weakSelf.lock();
    if (!self) return;
    if (!secret) {
      completion(secret.error());
      return;
    }
    // The daemon installs only an identity that comes with proof of the shared secret.
    const auto digest = ShaSignature::sha256(pkcs12 + secret.value());
    if (!digest) {
      completion(messageError(kNoDigest));
      return;
    }
    // The daemon receives the PKCS #12 data, its passphrase and the hex SHA-256 of the PKCS #12
    // text followed directly by the secret; on success the identity counts as newly installed.
    self->service_->setCredentialsWithVpnName(
        vpnName, pkcs12, passphrase, *digest,
        [xAuthPassword, completion](const platform::OptionalError& error) {
          if (error) {
            completion(*error);
            return;
          }
          completion(Provisioned{xAuthPassword, true});
        });
  });
}

void VpnManagerProfile::serviceSecret(bool retryAllowed, SecretCompletion completion) {
  // Looks up the item by the shared service and account names and asks for its data.
  store::KeychainQuery query;
  query.service = common::ServiceSecretItem::kService;
  query.account = common::ServiceSecretItem::kAccount;
  query.returnData = true;
  std::vector<store::KeychainItem> found;
  const auto keychain = store::Keychain::system();
  // Without a system keychain the status is kNoSuchKeychain, and the read fails below.
  const store::Status status =
      keychain ? keychain->copyMatching(query, found) : store::status::kNoSuchKeychain;

  // Only the first refused read triggers the repair, so at most one retry follows.
  if (status == store::status::kAuthorizationFailed && retryAllowed) {
    // The daemon renews the item's access list for the installed agent; read once more.
    std::weak_ptr<VpnManagerProfile> weakSelf = weak_from_this();
    service_->replaceSecret([weakSelf, completion](const platform::OptionalError& error) {
      if (error) {
        // A failed repair is reported as a general failure that holds the daemon's error.
        completion(VpnManagerError::generalFailure(*error).errorValue());
        return;
      }
      if (const auto self = weakSelf.lock()) self->serviceSecret(false, completion);
    });
    return;
  }
  // The data of the first match is the secret; a success with no match falls through to the error
  // below, carrying the success status.
  if (status == store::status::kSuccess && !found.empty()) {
    completion(std::move(found.front().data));
    return;
  }
  // The keychain status becomes the error code in the OS-status domain; it is logged and wrapped
  // as a general failure.
  const platform::Error error{kOsStatusDomain, status, store::describeStatus(status)};
  logger_->error("Failed to read service secret reference: " + printed(error));
  completion(VpnManagerError::generalFailure(error).errorValue());
}

void VpnManagerProfile::insertProfile(const std::string& vpnName, const std::string& remoteAddress,
                                      const std::string& xAuthPassword,
                                      const Completion& completion) {
  // The service name is sent to the daemon with the profile; without a name nothing is sent.
  const std::string serviceName = networkConnection_->serviceName();
  if (serviceName.empty()) {
    completion(messageError(kServiceNameMissing));
    return;
  }
  std::weak_ptr<VpnManagerProfile> weakSelf = weak_from_this();
  {
    std::lock_guard lock(mutex_);
    // The daemon replaces the service, so the system reports it gone and then new.
    onProfileInstallation_ = [weakSelf, completion] {
      const auto self = weakSelf.lock();
      if (!self) return;
      self->logger_->info("Profile installation processed by system configuration");
      // Starting waits kSettleDelay on the main queue after the report, just as the restart after
      // a removal does.
      self->afterSettling([completion](VpnManagerProfile& manager) { manager.start(completion); });
    };
  }
  // The VPN name is the XAuth user name too.
  service_->insertProfileWithVpnName(
      vpnName, remoteAddress, vpnName, xAuthPassword, serviceName,
      [weakSelf, completion](const platform::OptionalError& error) {
        const auto self = weakSelf.lock();
        if (!self) return;
        // A failed insertion clears the action, so a later change from 1 to 2 does not start a
        // connection after the caller has already received the error.
        if (error) {
          {
            std::lock_guard lock(self->mutex_);
            self->onProfileInstallation_ = nullptr;
          }
          self->logger_->info("Profile installation failed: " + printed(*error));
          completion(error);
          return;
        }
        // Success completes nothing here: the caller hears from start, once the installation
        // action has run.
        self->logger_->info("Profile installation succeeded");
      });
}

void VpnManagerProfile::start(const Completion& completion) {
  networkConnection_->connect(completion);
}

void VpnManagerProfile::afterSettling(std::function<void(VpnManagerProfile&)> block) {
  std::weak_ptr<VpnManagerProfile> weakSelf = weak_from_this();
  // The block runs on the main queue after kSettleDelay, and only if the manager still exists by
  // then.
  mainQueue_->after(kSettleDelay, [weakSelf, block = std::move(block)] {
    if (const auto self = weakSelf.lock()) block(*self);
  });
}

std::shared_ptr<const HLCCredentials> VpnManagerProfile::cachedCredentials(
    const std::string& vpnName) const {
  const auto bytes = credentialsKeychain().getData(kCredentialsPrefix + vpnName);
  if (!bytes) return nullptr;
  auto credentials = HLCCredentialsArchive::unarchive(*bytes);
  // An entry counts only when it decodes, uses kAuthenticationMethod and holds a non-empty
  // keystore.
  if (!credentials || credentials->authenticationMethod != kAuthenticationMethod ||
      !credentials->pkcsKeystore || credentials->pkcsKeystore->empty()) {
    return nullptr;
  }
  // Wall-clock seconds since the epoch, taken from the main queue's clock and compared with
  // credentialsValidUntilTs.
  const auto now =
      std::chrono::duration<double>(mainQueue_->clock()->wallNow().time_since_epoch()).count();
  // Written as not-earlier-than, so credentials whose end time has exactly been reached count as
  // expired.
  if (!(now < static_cast<double>(credentials->credentialsValidUntilTs))) return nullptr;
  return credentials;
}

void VpnManagerProfile::cacheCredentials(const HLCCredentials& credentials,
                                         const std::string& vpnName) const {
  const auto bytes = HLCCredentialsArchive::archive(credentials);
  // An entry that cannot be archived or written is only logged; the credentials are still used for
  // this attempt. The cache lives on this device only and can be read after the first unlock.
  if (!bytes || !credentialsKeychain().setData(*bytes, kCredentialsPrefix + vpnName,
                                               KeychainAvailability::kAfterFirstUnlock,
                                               KeychainReplication::kThisDeviceOnly)) {
    logger_->error("Cannot keep the VPN credentials of " + vpnName);
  }
}

bool VpnManagerProfile::identityPresent(const std::string& vpnName) {
  const auto keychain = store::Keychain::system();
  if (!keychain) return false;
  store::KeychainQuery query;
  query.itemClass = store::ItemClass::kIdentity;
  query.label = vpnName;
  query.limit = store::KeychainQuery::Limit::kAll;
  std::vector<store::KeychainItem> found;
  // Any failure to read the system keychain counts as no identity, which leads the cached
  // credentials to be installed again.
  if (keychain->copyMatching(query, found) != store::status::kSuccess) return false;
  for (const auto& item : found) {
    // Each returned item's label is compared as well, and only an exact match counts.
    if (item.label == vpnName) return true;
  }
  return false;
}

platform::Error VpnManagerProfile::messageError(const std::string& text) {
  return VpnManagerError::message(text).errorValue();
}

void VpnManagerProfile::disconnect(Completion completion) {
  // Disconnects synchronously, and the completion, if any, gets the result at once.
  const auto error = networkConnection_->disconnect();
  if (completion) completion(error);
}

void VpnManagerProfile::currentFqdn(AddressCompletion completion) {
  // At status 1 or below no profile is looked up, and the answer is a general failure.
  if (status() <= 1) {
    completion(std::nullopt, VpnManagerError::generalFailure().errorValue());
    return;
  }
  const std::string serviceName = networkConnection_->serviceName();
  if (serviceName.empty()) {
    completion(std::nullopt, messageError(kServiceNameMissing));
    return;
  }
  service_->profileWithUserDefinedName(
      serviceName, [completion](const std::optional<std::string>&,
                                const std::optional<std::string>& remoteAddress,
                                const platform::OptionalError& error) {
        // A remote address wins even when an error arrives with it; no address and no error gives
        // a general failure.
        if (remoteAddress) {
          completion(remoteAddress, std::nullopt);
          return;
        }
        completion(std::nullopt, error ? *error : VpnManagerError::generalFailure().errorValue());
      });
}

void VpnManagerProfile::gatewayIpAddress(AddressCompletion completion) {
  // Answered at once from the network connection, never with an error.
  completion(networkConnection_->vpnServerIpAddress(), std::nullopt);
}

void VpnManagerProfile::installProfile(const std::string&, Completion) {
  platform::fatal("Method not implemented");
}

void VpnManagerProfile::removeProfile(Completion completion) {
  // Passes keepCredentials as false, so the daemon is not asked to keep the credentials.
  removeProfile(false, std::move(completion));
}

void VpnManagerProfile::removeProfile(bool keepCredentials, Completion completion) {
  const std::string serviceName = networkConnection_->serviceName();
  // Without a service name the completion, if any, gets an error and nothing is sent to the
  // daemon.
  if (serviceName.empty()) {
    if (completion) completion(messageError(kServiceNameMissing));
    return;
  }
  service_->removeProfileWithUserDefinedName(serviceName, "", keepCredentials,
                                             std::move(completion));
}

}  // namespace quillet
