#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"
#include "warrend/GpbConnection.h"

class HlmMsg;

namespace warrend {

class KeychainSecret;
class PeerTrust;

// The daemon's request connection: parses each frame as one envelope, runs the
// handler of its opcode and answers with exactly one reply (none for a frame that
// is not a well-formed request).
//
// The socket is open to every local user so that each user's agent can connect, so
// every request but ping is authorized by the peer's credentials, read when the
// connection was accepted (PeerTrust). The account and its tickets are kept per user.
class GpbIntConnection : public GpbConnection {
 public:
  // A handler's failure as the text the reply carries; nothing on success.
  using ErrorText = std::optional<std::string>;

  static constexpr const char* kPermissionDenied =
      "Permission denied. Only the agent or the superuser can perform this request";

  // Bounds on what a request may store in the settings files, far above what the agent
  // sends: together they stay well below what the file's reader accepts
  // (ConfigPlist::kMaxFileBytes), so one value cannot make the file unreadable.
  static constexpr std::size_t kMaxVpnNameBytes = 1024;
  static constexpr std::size_t kMaxAccountArchiveBytes = 1024 * 1024;
  static constexpr const char* kVpnNameTooLong = "Vpn name is too long (at most 1024 bytes)";
  static constexpr const char* kAccountTooLarge =
      "KoAcount is too large (at most 1048576 bytes per archive)";
  // Completes "Failed to execute <tool> [%s]" for an export refused because another of
  // the same user still waits for its turn.
  static constexpr const char* kLogExportAlreadyWaiting =
      "an earlier log export of this user is still waiting";

  static std::shared_ptr<GpbIntConnection> create(ConnectionLoop& loop, int fd,
                                                  std::shared_ptr<platform::Clock> clock,
                                                  const PeerTrust& trust);
  ~GpbIntConnection() override;

  // Sets `error` on the reply when given, serializes it and queues it. Any thread.
  // When memory for the reply runs out, the reply is logged as lost and the
  // connection goes on.
  void send(HlmMsg& reply, const ErrorText& error);
  using GpbConnection::send;

 protected:
  GpbIntConnection(ConnectionLoop& loop, int fd, std::shared_ptr<platform::Clock> clock,
                   const PeerTrust& trust);
  void processMsg(const std::uint8_t* data, std::size_t length) override;
  // The reply's bytes; may throw std::bad_alloc.
  virtual std::string serialize(const HlmMsg& reply) const;

 private:
  // Runs the handler of the request's opcode; false when the reply leaves later.
  bool dispatch(const HlmMsg& request, HlmMsg& reply, ErrorText& error);

  ErrorText replaceSecret();
  ErrorText setCredentials(const HlmMsg& request);
  ErrorText removeCredentials(const HlmMsg& request);
  void getProfile(const HlmMsg& request, HlmMsg& reply);
  ErrorText setProfile(const HlmMsg& request);
  ErrorText removeProfile(const HlmMsg& request);
  ErrorText setKoAccount(const HlmMsg& request);
  void getKoAccount(HlmMsg& reply);
  ErrorText removeKoAccount();
  ErrorText setVpnName(const HlmMsg& request);
  void getVpnName(HlmMsg& reply);
  ErrorText updateConfig(const HlmMsg& request, HlmMsg& reply);
  ErrorText setKillSwitch(const HlmMsg& request);
  void getKillSwitch(HlmMsg& reply);
  // Queues the export, whose reply leaves later from its own queue; false, with the
  // refusal's text, when an export of the same user is already waiting.
  bool getLogWithRequest(const HlmMsg& request, const HlmMsg& reply, ErrorText& refusal);
  ErrorText uninstall();

  const std::shared_ptr<platform::Clock> clock_;
  // May be absent when the secret item can be neither found nor added; the keychain
  // handlers then run without it.
  std::unique_ptr<KeychainSecret> keychainSecret_;
  // A peer that keeps asking is refused every time but logged once (loop thread).
  bool refusalLogged_ = false;
};

}  // namespace warrend
