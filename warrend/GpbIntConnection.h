#pragma once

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
  void getLogWithRequest(const HlmMsg& request, const HlmMsg& reply);
  ErrorText uninstall();

  const std::shared_ptr<platform::Clock> clock_;
  // May be absent when the secret item can be neither found nor added; the keychain
  // handlers then run without it.
  std::unique_ptr<KeychainSecret> keychainSecret_;
  // A peer that keeps asking is refused every time but logged once (loop thread).
  bool refusalLogged_ = false;
};

}  // namespace warrend
