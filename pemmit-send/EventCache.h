#pragma once

#include <cstdint>
#include <string>

#include "pemmit-send/CacheStrip.h"
#include "pemmit-send/ConnectionAddress.h"
#include "pemmit-send/Deployment.h"
#include "pemmit-send/PemmitTypes.h"
#include "pemmit-send/TelemetryProto.h"

namespace pemmit {

// One cache file of telemetry events and the collector it is sent to. Each change holds
// the cache's lock from the load to the save or removal, a send included, so processes
// that share the file take turns. Not for use from two threads at once.
class EventCache {
 public:
  EventCache(const pemmit_product_info& product, const pemmit_config& config,
             Deployment deployment);

  // Adds one event and sends the cache when `force` or when it has reached its size
  // limit. 0, or -1 when the cache could not be locked or saved (the event is lost).
  int enqueue(const pemmit_identity_info& identity, const pemmit_event_info& event, bool force);
  // Sends what is cached and deletes the file once delivered. 0, or -1 when nothing
  // could be delivered or locked (the file is kept).
  int flush();
  // Flushes, then records the address later sends stamp on their records.
  void setConnectionIp(const char* address);
  // While off, nothing leaves the machine: flush() keeps the file, a full cache is trimmed
  // to its limits instead of sent, and an address change only records the address. On
  // by default.
  void setSendingEnabled(bool enabled) { sendingEnabled_ = enabled; }
  bool sendingEnabled() const { return sendingEnabled_; }

  const CacheLimits& limits() const { return limits_; }
  // Later saves keep the cache within these; zero values keep the current ones.
  void setLimits(CacheLimits limits);

 private:
  std::int64_t secondsNow() const;
  bool load(proto::Envelope* envelope) const;
  bool send(proto::Envelope* envelope);
  proto::Identity identityOf(const pemmit_identity_info& info) const;
  proto::Record* recordFor(proto::Envelope* envelope, const proto::Identity& identity) const;
  void fillEvent(const pemmit_event_info& info, proto::Event* event) const;

  Deployment deployment_;
  std::string cachePath_;
  CacheLimits limits_;
  bool useTestServers_ = false;
  proto::Product product_;
  ConnectionAddress connection_;
  bool sendingEnabled_ = true;
};

}  // namespace pemmit
