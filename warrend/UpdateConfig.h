#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Error.h"

namespace warrend {

// The two update choices the outside updater reads from update.conf: whether program
// updates run automatically and whether the beta channel is followed. Each object
// reads the file when made; the setters change only the object until writeConfig().
//
// The file is "KEY=VALUE" lines with decimal values; lines with other keys are kept
// through every rewrite.
class UpdateConfig {
 public:
  using Config = std::map<std::string, double>;

  static constexpr const char* kBetaChannelKey = "BETA_CHANNEL";
  static constexpr const char* kProgramUpdateEnabledKey = "PROGRAM_UPDATE_ENABLED";

  UpdateConfig();

  // "/Library/Application Support/VyrTulnet/config/update.conf" under the root.
  static std::string path();

  // The settings of an update.conf text, and the text for settings.
  static Config parse(std::string_view text);
  static std::string serialize(const Config& config);

  const Config& config() const { return config_; }

  // Replaces the values with the file's; none when it is missing, unreadable, not a
  // regular file (a FIFO or a link there is never read), too large for settings or not
  // UTF-8 text.
  void readConfig();
  // Writes the values atomically (mode 0644: outside scripts read it); nothing when
  // there are none. A file that is there but could not be read is never replaced by
  // what this object holds, which would lose every line it has: that is a failure too,
  // whether or not there was anything to write. So is a text readConfig() would refuse.
  // On failure the values return to the file's and the error text is returned.
  std::optional<std::string> writeConfig();

  bool betaChannel() const;
  void setBetaChannel(bool enabled);
  // On unless the file says otherwise.
  bool programUpdateEnabled() const;
  void setProgramUpdateEnabled(bool enabled);

 private:
  void store(const std::string& key, bool value);

  Config config_;
  // Why the file that is there could not be read; nothing when it was read or is missing.
  std::optional<platform::Error> readError_;
};

}  // namespace warrend
