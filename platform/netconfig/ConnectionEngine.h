#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Error.h"

namespace platform::netconfig {

// Brings network services up and down. No IPsec exists on this machine, so the engine
// only plays the part: a start goes to connecting, then after a delay to connected (or
// fails, hangs or is dropped later, when asked to), and a stop goes to disconnecting,
// then to disconnected (or is refused, when asked to). The status lives in the
// ConnectionStatusStore, so every process watching the service sees each step. While a
// service is connected the engine keeps "<server address>.conf" in the IPsec daemon's
// run folder, as that daemon would.
//
// Timers run on the engine's clock in the process that asked for the step: a process
// that ends meanwhile leaves its service in the state it was in.
class ConnectionEngine : public std::enable_shared_from_this<ConnectionEngine> {
 public:
  static constexpr const char* kErrorDomain = "NetworkConfiguration";
  // The service is not configured (not in force).
  static constexpr long kNoServiceCode = 5001;
  // The service refused to stop and stays as it was.
  static constexpr long kStopRefusedCode = 5002;
  static constexpr const char* kRacoonRunFolder = "/var/run/racoon";
  // How other processes (tests, the demo) choose what the next starts do.
  static constexpr const char* kControlFile = "/var/run/netconfig/engine.plist";
  // A handful of keys; a larger control file, or anything but a regular file in its
  // place (a FIFO would block the reader), reads as no control file.
  static constexpr std::size_t kMaxControlFileBytes = 64 * 1024;

  enum class Outcome {
    kConnect,  // connecting, then connected
    kFail,     // connecting, then disconnected
    kHang,     // connecting until stopped
    kDrop,     // connected, then disconnected from outside after dropDelay
  };

  struct Behaviour {
    // Long enough that every watcher sees the connecting state, as with a real server.
    static constexpr Clock::Duration kDefaultConnectDelay = std::chrono::seconds(1);
    static constexpr Clock::Duration kDefaultDropDelay = std::chrono::seconds(5);
    static constexpr Clock::Duration kDefaultDisconnectDelay = std::chrono::milliseconds(500);

    Outcome outcome = Outcome::kConnect;
    // Time spent connecting before the outcome.
    Clock::Duration connectDelay = kDefaultConnectDelay;
    // Time connected before a drop.
    Clock::Duration dropDelay = kDefaultDropDelay;
    // Time spent disconnecting after a stop.
    Clock::Duration disconnectDelay = kDefaultDisconnectDelay;
    // A stop of a service that is up or coming up fails at once (kStopRefusedCode), as a
    // real service's refusal is answered, and leaves the service and its pending steps
    // (a drop included) as they were.
    bool refuseStop = false;
  };

  static std::shared_ptr<ConnectionEngine> create(std::shared_ptr<Clock> clock = Clock::system());

  // The engine of this process's service connections, on the system clock unless
  // replaced. setShared() hands back the engine it replaces (tests put one on a
  // virtual clock and restore the old one).
  static std::shared_ptr<ConnectionEngine> shared();
  static std::shared_ptr<ConnectionEngine> setShared(std::shared_ptr<ConnectionEngine> engine);

  // The control file's behaviour; nothing when there is no file or it is not a
  // dictionary. In the file (a property list dictionary): "Outcome" is "connect",
  // "fail", "hang" or "drop"; "ConnectDelay", "DropDelay" and "DisconnectDelay" are
  // seconds; "RefuseStop" is a boolean. Absent or unusable entries keep their defaults.
  static std::optional<Behaviour> readControlFile();
  static OptionalError writeControlFile(const Behaviour& behaviour);

  // What this process's next starts do; nothing gives the choice back to the control file
  // (and, without one, to the defaults).
  void setBehaviour(std::optional<Behaviour> behaviour);
  Behaviour behaviour() const;

  // Starts the service; one that is connecting or connected already is left alone.
  OptionalError start(const std::string& serviceId);
  // Stops the service, whichever process started it; one that is disconnected or
  // disconnecting already is left alone. The behaviour in force now may refuse it.
  OptionalError stop(const std::string& serviceId);

  ~ConnectionEngine();
  ConnectionEngine(const ConnectionEngine&) = delete;
  ConnectionEngine& operator=(const ConnectionEngine&) = delete;

 private:
  // This process's pending step of one service.
  struct Pending {
    std::uint64_t attempt = 0;
    std::optional<Clock::TimerId> timer;
  };

  explicit ConnectionEngine(std::shared_ptr<Clock> clock);
  // Cancels the service's pending step and returns the attempt number of the next one.
  std::uint64_t nextAttempt(const std::string& serviceId);
  // Runs `step` after `delay` unless another step of the service was asked for meanwhile.
  void schedule(const std::string& serviceId, std::uint64_t attempt, Clock::Duration delay,
                void (ConnectionEngine::*step)(const std::string&, std::uint64_t, const Behaviour&),
                const Behaviour& behaviour);
  void finishConnecting(const std::string& serviceId, std::uint64_t attempt,
                        const Behaviour& behaviour);
  void dropConnection(const std::string& serviceId, std::uint64_t attempt, const Behaviour&);
  void finishDisconnecting(const std::string& serviceId, std::uint64_t attempt, const Behaviour&);

  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  std::optional<Behaviour> behaviour_;
  std::map<std::string, Pending> pending_;
};

}  // namespace platform::netconfig
