#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Errno.h"
#include "warrend/Connection.h"
#include "warrend/NetworkConnectionDelegate.h"

namespace warrend {

// The daemon's kill switch. It writes no firewall rule itself: it keeps the user's two
// settings in killswitch.conf (read by the kill-switch script) and runs the script with
// one argument per request ("active", "activate", "deactivate", "anchor",
// "updateRemoteServices"), trusting nothing but its exit status.
//
// It takes part in the connection loop through a descriptor of its own whose other end
// nothing writes to, so the loop keeps it alive for the life of the process. The script runs on the
// loop's thread, holding up every client meanwhile, so each run has a time limit.
class KillSwitch final : public Connection, public NetworkConnectionDelegate {
 public:
  // Far beyond what changing packet-filter rules takes, yet a hung script frees the
  // loop again.
  static constexpr auto kScriptTimeLimit = std::chrono::seconds(60);

  // Makes the process's kill switch and makes it the shared one. Ends the process
  // when its descriptor cannot be set up. Script runs are timed on `clock`.
  static std::shared_ptr<KillSwitch> create(
      ConnectionLoop& loop, std::shared_ptr<platform::Clock> clock = platform::Clock::system());
  // The process's kill switch; nothing before one was made or after it went.
  static std::shared_ptr<KillSwitch> sharedInstance();

  // "/Library/Application Support/VyrTulnet/config/killswitch.conf",
  // ".../hub/modules/040_killswitch.sh" and "/etc/pf.conf", under the root.
  static std::string configPath();
  static std::string scriptPath();
  static std::string packetFilterConfigPath();

  // Read from the file on every call: off and allowed when it is missing.
  bool enabled() const;
  void setEnabled(bool enabled);
  bool allowAccessToLocalNetworks() const;
  void setAllowAccessToLocalNetworks(bool allowed);

  // Whether the block is in force. The script is asked only when the packet filter's
  // configuration changed since it was last asked, or when a change of state failed.
  bool active();
  // Runs "activate" or "deactivate"; activation is refused while the kill switch is off.
  // Returns whether the block is now as asked.
  bool setActive(bool active);
  void updateAnchor();
  void updateRemoteServices();
  // Runs the script once and returns its exit status (non-zero when it cannot run or
  // was killed at the time limit).
  int runScriptWithArguments(const std::vector<std::string>& arguments);

  // Drains its descriptor.
  void read() override;
  void write() override {}

  // Hooks for changes of the VPN's network service; they do nothing.
  void updateNetworkConnection();
  void networkConnectionStatusChanged(std::int32_t status) override;

 private:
  KillSwitch(ConnectionLoop& loop, platform::UniqueFd ownEnd, platform::UniqueFd otherEnd,
             std::shared_ptr<platform::Clock> clock);
  void setSetting(const char* key, bool value);

  // Held so the loop's end never reports an end of file.
  const platform::UniqueFd otherEnd_;
  const std::shared_ptr<platform::Clock> clock_;
  // Modification time of the packet filter's configuration when the script was last
  // asked; zero means "ask".
  timespec lastPacketFilterChange_{0, 0};
  bool active_ = false;
};

}  // namespace warrend
