/*
 * Turns each framed payload from a service client into an HlmMsg request, sends it by opcode to
 * one handler, and queues at most one HlmMsg response through GpbConnection::send. processMsg
 * parses and checks the request, builds the reply's common fields, refuses untrusted peers
 * everything but ping and uninstall, then calls dispatch; the handlers either set the returned
 * error text or fill the reply, and send() merges the two. Handlers work on the keychain secret,
 * the network preferences through PersistenStoreManager, the per-user account file, config.plist,
 * the update configuration and the kill switch. All of them run on the loop thread except the log
 * export, which runs on LogExportQueue and answers later through a weak pointer.
 */
#include "warrend/GpbIntConnection.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "hlmsg.pb.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/Utf8.h"
#include "warrend/AccountFile.h"
#include "warrend/ConfigPlist.h"
#include "warrend/KeychainSecret.h"
#include "warrend/KillSwitch.h"
#include "warrend/LogExport.h"
#include "warrend/LogExportQueue.h"
#include "warrend/PeerTrust.h"
#include "warrend/PersistenStoreManager.h"
#include "warrend/ServerAddress.h"
#include "warrend/UpdateConfig.h"

namespace warrend {
namespace {

using Dictionary = platform::PropertyValue::Dictionary;

// Dictionary keys shared by the read and write handlers of the account file and of config.plist;
// both sides must use the same key or a stored value is never found again.
constexpr const char* kKoAccountKey = "koAccount";
constexpr const char* kKoAccountTicketsKey = "koAccountTickets";
constexpr const char* kVpnNameKey = "vpnName";
// Passed through platform::paths::resolve before it is run, so the path actually executed may
// differ from this literal.
constexpr const char* kUninstallScript = "/Library/Application Support/VyrTulnet/hub/uninstall.sh";
// The uninstall script runs on the loop's thread, holding up every client: generous, yet
// a hung script frees the loop again.
constexpr auto kUninstallTimeLimit = std::chrono::minutes(2);
// The kill switch hears of a changed VPN service once the preferences have settled.
constexpr auto kNetworkChangeDelay = std::chrono::seconds(1);

void logInfo(const char* line) { platform::syslogLine(LOG_INFO, line); }

// Logged in place of a reply: the request whose reply could not be built or queued gets no answer
// at all.
void logOutOfMemory() {
  platform::syslogLine(LOG_ERR, "GpbIntConnection: Out of memory for response");
}

// The reply's text for a settings file that could not be written; the log line says why.
std::string writeFailure(const char* text, const platform::Error& error) {
  // Returns the short text unchanged as the reply's error, so the client sees only the reason
  // while the log also gets the underlying error's description.
  platform::syslogf(LOG_ERR, "%s [%s]", text, error.description.c_str());
  return text;
}

// A request without a profile_request, or without a name in it, falls back to the default name, so
// get, insert and remove all address the same service in that case.
std::string profileName(const HlmMsg& request) {
  if (request.has_profile_request() && request.profile_request().has_user_defined_name()) {
    return request.profile_request().user_defined_name();
  }
  return PersistenStoreManager::kDefaultUserDefinedName;
}

// Null both when the key is absent and when its value is not a string, so callers treat a value of
// the wrong type like a missing one.
const std::string* stringValue(const Dictionary& dictionary, const char* key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : found->second.asString();
}

// Byte-for-byte copies between protobuf byte strings and property-list data, with no encoding in
// either direction.
std::string bytesOf(const platform::PropertyValue::Data& data) {
  return std::string(data.begin(), data.end());
}

platform::PropertyValue::Data dataOf(const std::string& bytes) {
  return platform::PropertyValue::Data(bytes.begin(), bytes.end());
}

// True only when lstat fails with ENOENT: a file that exists but cannot be examined counts as
// present, and lstat does not follow links, so a dangling link counts as present too.
bool isMissing(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Runs on the main queue after the delay, not on the loop; when there is no kill switch instance
// nothing happens. Each call schedules its own run, so two profile changes in quick succession
// notify twice.
void scheduleNetworkChangeHook() {
  platform::DispatchQueue::main()->after(kNetworkChangeDelay, [] {
    if (auto killSwitch = KillSwitch::sharedInstance()) killSwitch->updateNetworkConnection();
  });
}

}  // namespace

// A negative descriptor yields null and creates nothing. The object is held by a shared_ptr from
// the moment it exists, which getLogWithRequest relies on when it calls shared_from_this().
std::shared_ptr<GpbIntConnection> GpbIntConnection::create(ConnectionLoop& loop, int fd,
                                                           std::shared_ptr<platform::Clock> clock,
                                                           const PeerTrust& trust) {
  if (fd < 0) return nullptr;
  return std::shared_ptr<GpbIntConnection>(new GpbIntConnection(loop, fd, std::move(clock), trust));
}

// KeychainSecret::create() may give null; every keychain handler below checks keychainSecret_
// before using it.
GpbIntConnection::GpbIntConnection(ConnectionLoop& loop, int fd,
                                   std::shared_ptr<platform::Clock> clock, const PeerTrust& trust)
    : GpbConnection(loop, fd, trust),
      clock_(std::move(clock)),
      keychainSecret_(KeychainSecret::create()) {}

GpbIntConnection::~GpbIntConnection() = default;

std::string GpbIntConnection::serialize(const HlmMsg& reply) const {
  std::string bytes;
  reply.SerializeToString(&bytes);
  return bytes;
}

// A set `error` overwrites the reply's error field. Handlers that write reply.set_error themselves
// (getProfile) leave `error` empty, so their text survives. Both serialization and queuing can
// throw bad_alloc.
void GpbIntConnection::send(HlmMsg& reply, const ErrorText& error) {
  // Running out of memory for one reply loses that reply, not the daemon: every other
  // client, and this one's next request, are still served.
  try {
    if (error) reply.set_error(*error);
    GpbConnection::send(serialize(reply));
  } catch (const std::bad_alloc&) {
    logOutOfMemory();
  }
}

// A payload that fails to parse, is not a request or has no opcode is only logged: the client gets
// no reply for it, not even an error.
void GpbIntConnection::processMsg(const std::uint8_t* data, std::size_t length) {
  HlmMsg request;
  if (!request.ParseFromArray(data, static_cast<int>(length))) {
    platform::syslogLine(LOG_ERR, "GpbIntConnection: Cannot parse message");
    return;
  }
  if (!request.has_type() || request.type() != HLM_MSG_REQUEST) {
    platform::syslogLine(LOG_ERR, "GpbIntConnection: Message has invalid type, expected request");
    return;
  }
  if (!request.has_opcode()) {
    platform::syslogLine(LOG_ERR, "GpbIntConnection: Message doesn't contain op-code");
    return;
  }

  // Microseconds since the epoch, taken from the injected clock so tests can fix the reply's time.
  const auto now =
      std::chrono::duration_cast<std::chrono::microseconds>(clock_->wallNow().time_since_epoch());
  HlmMsg reply;
  reply.set_type(HLM_MSG_RESPONSE);
  reply.set_opcode(request.opcode());
  reply.set_time(static_cast<std::uint64_t>(now.count()));
  // Echoed unchanged so the client can match the reply to its request.
  reply.set_client_data(request.client_data());

  ErrorText error;
  // Only ping and uninstall are open to untrusted peers; uninstall then requires uid 0 on its own.
  if (request.opcode() != HLM_REQ_PING && request.opcode() != HLM_REQ_UNINSTALL && !isTrusted()) {
    // Once per connection: a peer that repeats refused requests must not flood the log.
    if (!refusalLogged_) {
      platform::syslogf(LOG_ERR, "Refused request %d from uid %u", request.opcode(), uid());
      refusalLogged_ = true;
    }
    // The refusal still gets a reply carrying the opcode, time and client_data, with this error
    // text.
    error = kPermissionDenied;
  } else {
    try {
      // dispatch returns false only for a log export that was queued; its reply comes later from
      // the queue, so none is sent here.
      if (!dispatch(request, reply, error)) return;
    } catch (const std::bad_alloc&) {
      // The handler ran out of memory filling the reply; the request goes unanswered.
      logOutOfMemory();
      return;
    }
  }
  send(reply, error);
}

// Every case either sets `error` or fills `reply`; ping touches neither, so its reply carries only
// the common fields.
bool GpbIntConnection::dispatch(const HlmMsg& request, HlmMsg& reply, ErrorText& error) {
  switch (request.opcode()) {
    case HLM_REQ_PING:
      break;
    case HLM_REQ_REPLACE_SECRET:
      logInfo("Replacing secret");
      error = replaceSecret();
      break;
    case HLM_REQ_SET_CREDENTIALS:
      logInfo("Setting credentials");
      error = setCredentials(request);
      break;
    case HLM_REQ_REMOVE_CREDENTIALS:
      logInfo("Removing credentials");
      error = removeCredentials(request);
      break;
    case HLM_REQ_GET_PROFILE:
      logInfo("Getting profile");
      getProfile(request, reply);
      break;
    case HLM_REQ_INSERT_PROFILE:
      logInfo("Inserting profile");
      error = setProfile(request);
      break;
    case HLM_REQ_REMOVE_PROFILE:
      logInfo("Removing profile");
      error = removeProfile(request);
      break;
    case HLM_REQ_SET_KOACCOUNT:
      logInfo("Setting koaccount");
      error = setKoAccount(request);
      break;
    case HLM_REQ_GET_KOACCOUNT:
      logInfo("Getting koaccount");
      getKoAccount(reply);
      break;
    case HLM_REQ_REMOVE_KOACCOUNT:
      logInfo("Removing koaccount");
      error = removeKoAccount();
      break;
    case HLM_REQ_SET_VPN_NAME:
      logInfo("Setting VPN name");
      error = setVpnName(request);
      break;
    case HLM_REQ_GET_VPN_NAME:
      logInfo("Getting VPN name");
      getVpnName(reply);
      break;
    case HLM_REQ_UPDATE_CONFIG:
      logInfo("Getting update config");
      error = updateConfig(request, reply);
      break;
    case HLM_REQ_GET_LOG:
      // getLogWithRequest returns true when the export was queued; when it was refused, `error`
      // holds the refusal and the reply goes out at once.
      if (getLogWithRequest(request, reply, error)) return false;
      break;
    case HLM_REQ_SET_KILL_SWITCH:
      logInfo("Setting kill switch configuration");
      error = setKillSwitch(request);
      break;
    case HLM_REQ_GET_KILL_SWITCH:
      logInfo("Getting kill switch configuration");
      getKillSwitch(reply);
      break;
    case HLM_REQ_UPDATE_KILL_SWITCH_ANCHOR:
      logInfo("Updating kill switch anchor");
      // Without a kill switch instance these two requests do nothing and still report success.
      if (auto killSwitch = KillSwitch::sharedInstance()) killSwitch->updateAnchor();
      break;
    case HLM_REQ_UPDATE_KILL_SWITCH_REMOTE_SERVICES:
      logInfo("Updating kill switch remote services table");
      if (auto killSwitch = KillSwitch::sharedInstance()) killSwitch->updateRemoteServices();
      break;
    case HLM_REQ_UNINSTALL:
      logInfo("Uninstalling");
      error = uninstall();
      break;
    // An unknown opcode is answered with an error rather than dropped, so the client is not left
    // waiting.
    default:
      logInfo("Unknown request");
      error = "Unknown request opcode";
      break;
  }
  return true;
}

// Without a keychain secret this reports success; `text` is only read when replaceSecret returns
// false.
GpbIntConnection::ErrorText GpbIntConnection::replaceSecret() {
  std::string text;
  if (keychainSecret_ && !keychainSecret_->replaceSecret(&text)) return text;
  return std::nullopt;
}

GpbIntConnection::ErrorText GpbIntConnection::setCredentials(const HlmMsg& request) {
  // All four fields are required before the keychain is touched; the request's hash is checked
  // against the PKCS#12 data first.
  if (!request.has_credentials_request()) return "Credentials request not set";
  const HlmCredentialsRequest& credentials = request.credentials_request();
  if (!credentials.has_vpn_name() || !credentials.has_pkcs12() || !credentials.has_passphrase() ||
      !credentials.has_sha256()) {
    return "Credentials request incomplete";
  }
  std::string text;
  // With no keychain secret, `text` stays empty, so the client gets the default hash message.
  if (!keychainSecret_ ||
      !keychainSecret_->verify(credentials.pkcs12(), credentials.sha256(), &text)) {
    return text.empty() ? std::string("SHA256 hash is invalid.") : text;
  }
  std::string ignored;
  // Whatever identity is stored under vpn_name is removed first and the outcome ignored, since
  // there may be none to remove.
  keychainSecret_->removePKCS12(credentials.vpn_name(), &ignored);
  text.clear();
  // Import success is judged only by whether `text` came back empty, which is why it is cleared
  // first.
  keychainSecret_->importPKCS12(credentials.pkcs12(), credentials.passphrase(), &text);
  if (!text.empty()) return text;
  return std::nullopt;
}

GpbIntConnection::ErrorText GpbIntConnection::removeCredentials(const HlmMsg& request) {
  if (!request.has_credentials_request()) return "Credentials request not set";
  if (!request.credentials_request().has_vpn_name()) return "Credentials request incomplete";
  if (!keychainSecret_) return std::nullopt;
  std::string text;
  keychainSecret_->removePKCS12(request.credentials_request().vpn_name(), &text);
  if (!text.empty()) return text;
  return std::nullopt;
}

// A name with no IPsec section leaves an empty profile_response and no error. Failures are written
// straight into the reply, so the returned error stays empty.
void GpbIntConnection::getProfile(const HlmMsg& request, HlmMsg& reply) {
  HlmProfile* response = reply.mutable_profile_response();
  const std::string name = profileName(request);
  const auto ipsec = PersistenStoreManager::ipsecSectionWithUserDefinedName(name);
  if (!ipsec) return;
  const std::string* xAuthName = stringValue(*ipsec, "XAuthName");
  if (!xAuthName) {
    reply.set_error("Profile doesn't contain XAuthName");
    return;
  }
  std::optional<std::string> reference;
  if (keychainSecret_) {
    std::string text;
    reference = keychainSecret_->persistentReferencePKCS12(*xAuthName, &text);
    if (!text.empty()) {
      reply.set_error(platform::format("Cannot get persistent reference: %s", text.c_str()));
      return;
    }
  }
  const auto certificate = ipsec->find("LocalCertificate");
  const platform::PropertyValue::Data* certificateData =
      certificate == ipsec->end() ? nullptr : certificate->second.asData();
  // The profile is reported only when the stored LocalCertificate bytes equal the keychain's
  // persistent reference for the XAuthName identity; with no keychain secret, `reference` stays
  // empty and this fails.
  if (!reference || !certificateData || bytesOf(*certificateData) != *reference) {
    reply.set_error("Persistent reference doesn't match keychains");
    return;
  }
  // vpn_name and xauth_name are both filled from the stored XAuthName.
  response->set_vpn_name(*xAuthName);
  response->set_xauth_name(*xAuthName);
  if (const auto password = PersistenStoreManager::xAuthPasswordOfIpsecSection(*ipsec)) {
    response->set_xauth_password(*password);
  }
  if (const std::string* remote = stringValue(*ipsec, "RemoteAddress")) {
    response->set_remote_address(*remote);
  }
  response->set_user_defined_name(name);
}

GpbIntConnection::ErrorText GpbIntConnection::setProfile(const HlmMsg& request) {
  if (!request.has_profile_request()) return "Profile request not set";
  const HlmProfile& profile = request.profile_request();
  if (!profile.has_vpn_name() || !profile.has_remote_address() || !profile.has_xauth_name() ||
      !profile.has_xauth_password()) {
    return "Profile request incomplete";
  }
  // Checked before any keychain or preferences work, so a refused address changes nothing.
  if (!ServerAddress::isValid(profile.remote_address())) {
    // The address would be written into the preferences and the IPsec client's
    // settings: anything but a host name or an IP address is refused, and not logged.
    platform::syslogLine(LOG_ERR,
                         "Profile request refused: the remote address is not a host "
                         "name or an IP address");
    return "Profile request incomplete";
  }
  if (!platform::isXmlText(profile.xauth_name()) ||
      (profile.has_user_defined_name() && !platform::isXmlText(profile.user_defined_name()))) {
    // The names are kept in the preferences, which every reader must be able to read
    // whole, and must come back as they were sent: a zero byte would cut them.
    platform::syslogLine(LOG_ERR,
                         "Profile request refused: a name is not text the network "
                         "preferences can hold");
    return "Profile request incomplete";
  }
  std::optional<std::string> reference;
  std::string text;
  // Without a keychain secret, `reference` stays empty and the reply says the persistent reference
  // was not found.
  if (keychainSecret_)
    reference = keychainSecret_->persistentReferencePKCS12(profile.vpn_name(), &text);
  if (!reference) return text.empty() ? std::string("Persistent reference not found") : text;

  const std::string name = profileName(request);
  // An existing service under the same name is removed first and its result ignored, so an insert
  // replaces it.
  PersistenStoreManager::removeServiceWithUserDefinedName(name);
  const ErrorText error = PersistenStoreManager::addServiceWithLocalCertificate(
      *reference, profile.remote_address(), profile.xauth_name(), profile.xauth_password(), name);
  // Scheduled whether or not the service was added.
  scheduleNetworkChangeHook();
  return error;
}

// Unless the request asks to keep them, credentials are removed first: the identity is the stored
// section's XAuthName, or the request's vpn_name when there is none. A missing profile_request
// reads as protobuf's default instance, whose keep flag is false.
GpbIntConnection::ErrorText GpbIntConnection::removeProfile(const HlmMsg& request) {
  const std::string name = profileName(request);
  const HlmProfile& profile = request.profile_request();
  if (!profile.keep_credentials_removing_profile()) {
    std::optional<std::string> identity;
    if (const auto ipsec = PersistenStoreManager::ipsecSectionWithUserDefinedName(name)) {
      if (const std::string* xAuthName = stringValue(*ipsec, "XAuthName")) identity = *xAuthName;
    }
    if (!identity && profile.has_vpn_name()) identity = profile.vpn_name();
    if (identity && keychainSecret_) {
      std::string ignored;
      keychainSecret_->removePKCS12(*identity, &ignored);
    }
  }
  // Only the service removal's error reaches the reply; a failed credential removal is ignored.
  const ErrorText error = PersistenStoreManager::removeServiceWithUserDefinedName(name);
  scheduleNetworkChangeHook();
  return error;
}

GpbIntConnection::ErrorText GpbIntConnection::setKoAccount(const HlmMsg& request) {
  if (!request.has_koaccount_request()) return "KoAcount request not set";
  if (!request.koaccount_request().has_account()) return "KoAcount request doesn't contain account";
  const HlmKoAccount& account = request.koaccount_request().account();
  // Both sizes are checked before the file is read, so an oversized request changes nothing.
  if (account.account().size() > kMaxAccountArchiveBytes ||
      account.tickets().size() > kMaxAccountArchiveBytes) {
    return kAccountTooLarge;
  }
  // Keyed by the peer's uid, so each user has a separate account file; a peer whose credentials
  // were unreadable uses kUnknownId.
  const AccountFile file(uid());
  // Read, change, write back: other keys in the file survive, and a file that cannot be read is
  // never overwritten.
  auto stored = file.readForUpdate();
  if (!stored) return writeFailure("KoAcount couldn't be written to file", stored.error());
  Dictionary config = stored.take();
  // Only the fields present in the request replace stored values; absent tickets keep the stored
  // ones.
  if (account.has_account()) config[kKoAccountKey] = dataOf(account.account());
  if (account.has_tickets()) config[kKoAccountTicketsKey] = dataOf(account.tickets());
  if (const auto error = file.write(config)) {
    return writeFailure("KoAcount couldn't be written to file", *error);
  }
  return std::nullopt;
}

void GpbIntConnection::getKoAccount(HlmMsg& reply) {
  HlmKoAccount* account = reply.mutable_koaccount_response()->mutable_account();
  // A file that cannot be read gives an empty account and no error.
  const auto config = AccountFile(uid()).read();
  if (!config) return;
  if (const auto found = config->find(kKoAccountKey); found != config->end()) {
    if (const auto* data = found->second.asData()) account->set_account(bytesOf(*data));
  }
  if (const auto found = config->find(kKoAccountTicketsKey); found != config->end()) {
    if (const auto* data = found->second.asData()) account->set_tickets(bytesOf(*data));
  }
}

GpbIntConnection::ErrorText GpbIntConnection::removeKoAccount() {
  const AccountFile file(uid());
  auto stored = file.readForUpdate();
  // A file that cannot be read may still hold the account: saying it is gone would be
  // a lie.
  if (!stored) return writeFailure("Remove account couldn't be written to file", stored.error());
  Dictionary config = stored.take();
  // No file yet: nothing to remove and nothing to write. A file that was read is
  // written back, account or not.
  if (config.empty() && isMissing(file.path())) return std::nullopt;
  config.erase(kKoAccountKey);
  config.erase(kKoAccountTicketsKey);
  if (const auto error = file.write(config)) {
    return writeFailure("Remove account couldn't be written to file", *error);
  }
  return std::nullopt;
}

GpbIntConnection::ErrorText GpbIntConnection::setVpnName(const HlmMsg& request) {
  if (!request.has_vpn_name()) return "Vpn name set request doesn't have set vpn name";
  if (request.vpn_name().size() > kMaxVpnNameBytes) return kVpnNameTooLong;
  // Stored in config.plist: cut at a zero byte, or unreadable to a standard reader with
  // a control character, the name read back would not be the one sent.
  if (!platform::isXmlText(request.vpn_name())) {
    platform::syslogLine(LOG_ERR, "Vpn name cannot be constructed from GPB");
    return "Vpn name cannot be constructed from GPB";
  }
  // Same read, change, write back as the account file: other settings in config.plist are kept.
  auto stored = ConfigPlist::readForUpdate();
  if (!stored) return writeFailure("Vpn name couldn't be written to file", stored.error());
  Dictionary config = stored.take();
  // An unchanged name skips the write and reports success.
  if (const std::string* name = stringValue(config, kVpnNameKey);
      name && *name == request.vpn_name()) {
    return std::nullopt;
  }
  config[kVpnNameKey] = request.vpn_name();
  if (const auto error = ConfigPlist::write(config)) {
    return writeFailure("Vpn name couldn't be written to file", *error);
  }
  return std::nullopt;
}

void GpbIntConnection::getVpnName(HlmMsg& reply) {
  const auto config = ConfigPlist::read();
  if (!config) return;
  if (const std::string* name = stringValue(*config, kVpnNameKey)) reply.set_vpn_name(*name);
}

// The reply always reports what `config` holds after any changes, so a request without a config
// only reads the values back.
GpbIntConnection::ErrorText GpbIntConnection::updateConfig(const HlmMsg& request, HlmMsg& reply) {
  UpdateConfig config;
  ErrorText error;
  if (request.has_updateconfig_request() && request.updateconfig_request().has_config()) {
    const HlmUpdateConfig& wanted = request.updateconfig_request().config();
    if (wanted.has_update_channel()) {
      platform::syslogf(LOG_INFO, "Changing update configuration, channel %d",
                        wanted.update_channel());
      // Any channel other than beta is stored as release.
      config.setBetaChannel(wanted.update_channel() == HLM_UPDATE_CHANNEL_BETA);
    }
    if (wanted.has_auto_program_update_enabled()) {
      platform::syslogf(LOG_INFO, "Changing update configuration, program auto update %d",
                        wanted.auto_program_update_enabled() ? 1 : 0);
      config.setProgramUpdateEnabled(wanted.auto_program_update_enabled());
    }
    logInfo("Writing back config");
    // Written whenever a config is present, even one with no field set.
    error = config.writeConfig();
  }
  HlmUpdateConfig* current = reply.mutable_updateconfig_response()->mutable_config();
  current->set_update_channel(config.betaChannel() ? HLM_UPDATE_CHANNEL_BETA
                                                   : HLM_UPDATE_CHANNEL_RELEASE);
  current->set_auto_program_update_enabled(config.programUpdateEnabled());
  return error;
}

GpbIntConnection::ErrorText GpbIntConnection::setKillSwitch(const HlmMsg& request) {
  // Applied in order: local networks, enabled, then active. Only setActive can fail the request,
  // and the earlier changes stay in place when it does.
  if (!request.has_kill_switch()) return "Kill switch configuration not provided";
  const auto killSwitch = KillSwitch::sharedInstance();
  // Without a kill switch instance the configuration is dropped and success is reported.
  if (!killSwitch) return std::nullopt;
  const HlmKillSwitch& wanted = request.kill_switch();
  if (wanted.has_allow_access_to_local_networks()) {
    killSwitch->setAllowAccessToLocalNetworks(wanted.allow_access_to_local_networks());
  }
  if (wanted.has_enabled()) killSwitch->setEnabled(wanted.enabled());
  if (wanted.has_active() && !killSwitch->setActive(wanted.active())) {
    // A block that is not in force must not be reported as one.
    return "Kill switch state could not be changed";
  }
  return std::nullopt;
}

void GpbIntConnection::getKillSwitch(HlmMsg& reply) {
  HlmKillSwitch* state = reply.mutable_kill_switch();
  const auto killSwitch = KillSwitch::sharedInstance();
  // Without an instance every flag reads false.
  state->set_enabled(killSwitch && killSwitch->enabled());
  state->set_active(killSwitch && killSwitch->active());
  state->set_allow_access_to_local_networks(killSwitch && killSwitch->allowAccessToLocalNetworks());
}

// Returns true when queued. `request` and `reply` are copied into the task because processMsg's
// locals are gone by the time the export runs.
bool GpbIntConnection::getLogWithRequest(const HlmMsg& request, const HlmMsg& reply,
                                         ErrorText& refusal) {
  // Off the loop, so a slow tool holds up no other client; a few exports at a time,
  // the others waiting their turn, at most one of them per user.
  std::weak_ptr<GpbIntConnection> weak =
      std::static_pointer_cast<GpbIntConnection>(shared_from_this());
  // A weak pointer, so an export that is still waiting does not keep a closed connection alive.
  const bool queued = LogExportQueue::shared()->submit(
      uid(), [weak, request, reply = HlmMsg(reply), clock = clock_]() mutable {
        // A client that left while its export waited needs no log.
        if (weak.expired()) return;
        logInfo("Getting log");
        ErrorText error;
        // A log held twice (output and reply) may not fit in memory; that export goes
        // unanswered, and the exception must not leave the queue.
        try {
          if (!request.has_log_request()) {
            error = "Log operation doesn't contain parameters request";
          } else {
            const auto& parameters = request.log_request().parameter();
            const auto result = LogExport::run(
                std::vector<std::string>(parameters.begin(), parameters.end()), clock);
            if (const auto* output = std::get_if<LogExport::Output>(&result)) {
              reply.mutable_log_response()->set_log(output->log);
              // Checked against the frame limit because write() would log and drop an oversized
              // reply, leaving the client unanswered.
              if (reply.ByteSizeLong() > GpbConnection::kMaxPayload) {
                // The frame could not carry it; an error the agent sees beats a reply
                // that is silently dropped on the way out.
                reply.clear_log_response();
                error = "Log too large";
                platform::syslogLine(LOG_ERR, "Log too large");
              }
            } else {
              error = std::get<std::string>(result);
            }
          }
        } catch (const std::bad_alloc&) {
          logOutOfMemory();
          return;
        }
        // Called from the queue's thread; GpbConnection::send then wakes the loop, because that
        // thread is not running a pass.
        if (auto connection = weak.lock()) connection->send(reply, error);
      });
  // A refused submit becomes this request's error, answered at once by processMsg.
  if (!queued) {
    // Answered at once, and not logged: a flood of requests must not flood the log.
    refusal = platform::format("Failed to execute %s [%s]", LogExport::toolPath().c_str(),
                               kLogExportAlreadyWaiting);
  }
  return queued;
}

GpbIntConnection::ErrorText GpbIntConnection::uninstall() {
  // Taken from the socket's credentials; an unknown uid is kUnknownId, which is never 0.
  if (uid() != 0) {
    return "Permission denied. Only client with effective UID of the supersuer can perform the "
           "uninstall";
  }
  const std::string script = platform::paths::resolve(kUninstallScript);
  // Runs synchronously on the loop thread with stdout and stderr combined; every other client
  // waits until it finishes or hits the time limit.
  const auto result = platform::ProcessRunner(clock_).run(
      script, {}, kUninstallTimeLimit, platform::ProcessRunner::Output::kCombined);
  if (result.error) {
    std::string error = platform::format("Failed to execute %s [%s]", script.c_str(),
                                         result.error->description.c_str());
    platform::syslogLine(LOG_ERR, error);
    return error;
  }
  // The limit is reported in whole seconds: two minutes appears as "killed after 120 s".
  if (result.timedOut) {
    std::string error = platform::format(
        "Failed to execute %s [killed after %lld s]", script.c_str(),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::seconds>(kUninstallTimeLimit).count()));
    platform::syslogLine(LOG_ERR, error);
    return error;
  }
  // A non-zero exit status includes the script's combined output in both the log and the reply.
  if (result.exitStatus != 0) {
    std::string error = platform::format("Failed to execute %s [%d, %s]", script.c_str(),
                                         result.exitStatus, result.output.c_str());
    platform::syslogLine(LOG_ERR, error);
    return error;
  }
  return std::nullopt;
}

}  // namespace warrend
