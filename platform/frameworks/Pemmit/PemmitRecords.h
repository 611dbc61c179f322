#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"

// The records the telemetry tracker is given and gives back: plain values.
namespace platform::pemmit {

struct PemmitInstallation {
  std::optional<Clock::WallTime> date;
  std::int32_t action = 0;
  std::optional<std::string> aiid;
};

struct PemmitProduct {
  std::int32_t code = 0;
  std::int32_t edition = 0;
  std::string lang;
  std::string versionApp;
  std::int32_t build = 0;
  std::optional<std::string> partnerId;
};

struct PemmitIdentity {
  std::string guid;
  // The host's hardware identifier, as the tracker found it.
  std::optional<std::string> hwid;
};

struct PemmitGeo {
  std::optional<std::string> ipAddress;
};

struct PemmitVpn {
  std::optional<std::string> vpnName;
};

// The remote configuration the events were made under.
struct PemmitHerrikRecord {
  std::int64_t identifier = 0;
  std::string name;
  std::int64_t version = 0;
  bool operator==(const PemmitHerrikRecord&) const = default;
};

struct PemmitActivity {
  std::string sessionId;
  std::optional<std::string> category;
  std::optional<std::string> action;
  std::optional<std::string> label;
  std::optional<std::string> view;
  std::optional<Clock::WallTime> requestTime;
  std::optional<Clock::WallTime> responseTime;
  std::optional<Clock::WallTime> renderTime;
};

// How long and how much the tracker keeps of one kind of event.
struct PemmitCacheSettings {
  std::int64_t maxAgeDays = 0;
  // Handed back unchanged.
  std::int32_t reserved = 0;
  std::int32_t maxEnvelopeSize = 0;
  bool operator==(const PemmitCacheSettings&) const = default;
};

}  // namespace platform::pemmit
