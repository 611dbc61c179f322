/*
 * Tracks the public and real IP address details of the VPN connection and answers them as single
 * values and as a dictionary. Each connect, disconnect or uncached request starts a fetch cycle
 * numbered by operationQueueCounter_. The cycle suspends the operation queue so later requests
 * wait for it. When connected, it asks the session director for the real address and looks it up
 * with the IP info client; otherwise it looks up only the device's own address. Only the newest
 * cycle may store results or resume the queue, and a watchdog on the main queue resumes it if the
 * cycle never finishes.
 */
#include "quillet/network/VpnConnectionIpInfo.h"

#include <algorithm>
#include <utility>

namespace quillet::network {
namespace {

using platform::PropertyValue;
using platform::ipinfo::IPInfoClient;
using platform::sessiondirector::SessionDirectorClient;

std::string textOf(const platform::Error& error) {
  // Falls back to the full description when the short one is empty.
  return error.description.empty() ? error.fullDescription() : error.description;
}

void logError(const std::string& message) { platform::Logger::global()->error(message); }

std::optional<std::string> addressOf(const std::optional<IPAddressInfo>& info) {
  if (!info) return std::nullopt;
  return info->address;
}

}  // namespace

std::shared_ptr<VpnConnectionIpInfo> VpnConnectionIpInfo::create(
    std::shared_ptr<platform::ipinfo::IPInfoClient> ipInfo,
    std::shared_ptr<platform::sessiondirector::SessionDirectorClient> sessionDirector,
    std::shared_ptr<WiFiTracker> wifiTracker, std::shared_ptr<platform::DispatchQueue> mainQueue,
    std::shared_ptr<platform::DispatchQueue> operationQueue) {
  // Without a given queue, a new one is made on the main queue's clock, so delays on both queues
  // follow the same clock.
  if (!operationQueue)
    operationQueue = platform::DispatchQueue::create(kQueueName, mainQueue->clock());
  // Objects must be owned by a shared_ptr, since every callback captures weak_from_this().
  return std::shared_ptr<VpnConnectionIpInfo>(
      new VpnConnectionIpInfo(std::move(ipInfo), std::move(sessionDirector), std::move(wifiTracker),
                              std::move(mainQueue), std::move(operationQueue)));
}

VpnConnectionIpInfo::VpnConnectionIpInfo(
    std::shared_ptr<platform::ipinfo::IPInfoClient> ipInfo,
    std::shared_ptr<platform::sessiondirector::SessionDirectorClient> sessionDirector,
    std::shared_ptr<WiFiTracker> wifiTracker, std::shared_ptr<platform::DispatchQueue> mainQueue,
    std::shared_ptr<platform::DispatchQueue> operationQueue)
    : ipInfo_(std::move(ipInfo)),
      sessionDirector_(std::move(sessionDirector)),
      wifiTracker_(std::move(wifiTracker)),
      mainQueue_(std::move(mainQueue)),
      operationQueue_(std::move(operationQueue)) {}

// Requests

void VpnConnectionIpInfo::refresh(DictionaryCompletion completion) {
  dictionary(std::move(completion));
}

void VpnConnectionIpInfo::dictionary(DictionaryCompletion completion) {
  // Runs on the operation queue, so a request made during a fetch cycle waits until the cycle
  // resumes the queue and then sees the cycle's stored values.
  operationQueue_->async([weakSelf = weak_from_this(), completion = std::move(completion)] {
    if (const auto self = weakSelf.lock()) {
      self->makeIpInfoDictionary(completion);
    } else if (completion) {
      completion(std::nullopt);
    }
  });
}

void VpnConnectionIpInfo::onConnect(ConnectCompletion completion) {
  operationQueue_->async([weakSelf = weak_from_this(), completion = std::move(completion)] {
    const auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->cycleMutex_);
      self->connected_ = true;
    }
    // Published values are cleared before the new cycle, so readers see nothing rather than the
    // previous connection's addresses.
    self->publicAddressInfo_.setValue(std::nullopt);
    self->sessionDetails_.setValue(std::nullopt);
    self->getSessionDetailsAndIpInfos([completion](const CycleResult& result) {
      // The caller gets the addresses this cycle fetched, even when a newer cycle has since taken
      // over.
      if (completion) completion(addressOf(result.first), addressOf(result.second));
    });
  });
}

void VpnConnectionIpInfo::onDisconnect() {
  operationQueue_->async([weakSelf = weak_from_this()] {
    const auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->cycleMutex_);
      self->connected_ = false;
    }
    self->publicAddressInfo_.setValue(std::nullopt);
    self->sessionDetails_.setValue(std::nullopt);
    // A disconnected cycle looks up the device's own address, which fills both the public and real
    // values.
    self->getSessionDetailsAndIpInfos([](const CycleResult&) {});
  });
}

void VpnConnectionIpInfo::makeIpInfoDictionary(const DictionaryCompletion& completion) {
  // Cached values are reused only when a network the device is on now was also present when they
  // were stored; otherwise a new cycle runs.
  const std::set<std::string> names = wifiTracker_->networkDisplayNames().value();
  const Info publicInfo = publicAddressInfo_.value();
  const Info realInfo = realAddressInfo_.value();
  bool sameNetworks = false;
  {
    std::lock_guard lock(cycleMutex_);
    sameNetworks = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return networkDisplayNamesAtAddressDiscovery_.contains(name);
    });
  }
  if (publicInfo && realInfo && sameNetworks) {
    if (completion) completion(addressDictionary(*publicInfo, *realInfo));
    return;
  }
  // The answer comes from what the cycle stored, without testing the networks again:
  // with no network names at all that test would never pass.
  getSessionDetailsAndIpInfos([completion](const CycleResult& result) {
    if (!completion) return;
    // storedPublic and storedReal are set only when this cycle was still the newest, so a
    // superseded cycle yields no dictionary.
    if (result.first && result.second && result.storedPublic && result.storedReal) {
      completion(addressDictionary(*result.storedPublic, *result.storedReal));
    } else {
      completion(std::nullopt);
    }
  });
}

// The fetch cycle

void VpnConnectionIpInfo::getSessionDetailsAndIpInfos(CycleCompletion completion) {
  std::uint32_t cycle = 0;
  bool connected = false;
  {
    std::lock_guard lock(cycleMutex_);
    // Wraps back to 1 after kMaxCycleNumber instead of overflowing.
    operationQueueCounter_ =
        operationQueueCounter_ >= kMaxCycleNumber ? 1 : operationQueueCounter_ + 1;
    cycle = operationQueueCounter_;
    // The queue is suspended once however many cycles overlap; suspendedBy_ names the newest
    // cycle, the only one allowed to resume it.
    if (!suspendedBy_) operationQueue_->suspend();
    suspendedBy_ = cycle;
    connected = connected_;
  }
  // If this cycle has not stored within kWatchdogDelay, the watchdog resumes the queue, so a lost
  // answer cannot hold requests forever.
  mainQueue_->after(kWatchdogDelay, [weakSelf = weak_from_this(), cycle] {
    if (const auto self = weakSelf.lock()) self->watchdogFired(cycle);
  });

  // With no connection there is no director session: the own-address lookup fills both values
  // (both is true).
  if (!connected) {
    Results done = finisher(cycle, true, std::move(completion));
    mainQueue_->async([weakSelf = weak_from_this(), done = std::move(done)] {
      if (const auto self = weakSelf.lock()) {
        self->getIpInfo(kMyIpRetries, done);
      } else {
        done(std::nullopt, std::nullopt);
      }
    });
    return;
  }
  askDirector(cycle, kDirectorRetries, std::move(completion));
}

VpnConnectionIpInfo::Results VpnConnectionIpInfo::finisher(std::uint32_t cycle, bool both,
                                                           CycleCompletion completion) {
  // Stores under the cycle number; when the object is gone, the completion still gets the fetched
  // values, without any stored ones.
  return [weakSelf = weak_from_this(), cycle, both, completion = std::move(completion)](
             const Info& first, const Info& second) {
    if (const auto self = weakSelf.lock()) {
      self->store(cycle, first, second, both, completion);
    } else {
      completion(CycleResult{first, second});
    }
  };
}

void VpnConnectionIpInfo::askDirector(std::uint32_t cycle, int retriesLeft,
                                      CycleCompletion completion) {
  sessionDirector_->sessionDetails(
      [weakSelf = weak_from_this(), cycle, retriesLeft, completion = std::move(completion)](
          platform::Result<platform::sessiondirector::SessionDetails> answer) mutable {
        if (const auto self = weakSelf.lock()) {
          self->directorAnswered(cycle, retriesLeft, std::move(answer), std::move(completion));
        } else {
          completion(CycleResult{});
        }
      });
}

void VpnConnectionIpInfo::directorAnswered(
    std::uint32_t cycle, int retriesLeft,
    platform::Result<platform::sessiondirector::SessionDetails> answer,
    CycleCompletion completion) {
  if (!answer) {
    // Only transient errors are retried, each after kRetryDelay; starting with N retries, the
    // director is asked at most N+1 times.
    if (SessionDirectorClient::isTransient(answer.error()) && retriesLeft > 0) {
      mainQueue_->after(kRetryDelay, [weakSelf = weak_from_this(), cycle, retriesLeft,
                                      completion = std::move(completion)]() mutable {
        if (const auto self = weakSelf.lock()) {
          self->askDirector(cycle, retriesLeft - 1, std::move(completion));
        } else {
          completion(CycleResult{});
        }
      });
      return;
    }
    logError("Failed to get session details from a director: " + answer.error().description);
    // Without a director answer, the own-address lookup still fills the public value; both is
    // false, so the real value is not overwritten with it.
    getIpInfo(kMyIpRetries, finisher(cycle, false, std::move(completion)));
    return;
  }

  const SessionDetails details = answer.take();
  {
    std::lock_guard lock(cycleMutex_);
    // Session details from a superseded cycle are not published.
    if (cycle == operationQueueCounter_) sessionDetails_.setValue(details);
  }
  if (details.realAddress.empty()) {
    logError("Failed to get real IP address from a director");
    getIpInfo(kMyIpRetries, finisher(cycle, false, std::move(completion)));
    return;
  }
  // The director supplied the real address, so this lookup may store both values.
  mainQueue_->after(kIpInfoDelay, [weakSelf = weak_from_this(), realAddress = details.realAddress,
                                   done = finisher(cycle, true, std::move(completion))] {
    if (const auto self = weakSelf.lock()) {
      self->getIpInfo(realAddress, done);
    } else {
      done(std::nullopt, std::nullopt);
    }
  });
}

void VpnConnectionIpInfo::getIpInfo(int retries, Results done) {
  ipInfo_->retrieveMyIPInfo([weakSelf = weak_from_this(), retries,
                             done = std::move(done)](platform::Result<IPAddressInfo> answer) {
    if (answer) {
      // The same info is passed as both values; the finisher's both flag decides whether the
      // second is stored.
      done(answer.value(), answer.value());
      return;
    }
    const auto self = weakSelf.lock();
    // Retries count down to 0, so starting at N makes at most N+1 requests; once the object is
    // gone, retrying stops.
    if (retries >= 1 && self) {
      self->mainQueue_->after(kRetryDelay, [weakSelf, retries, done] {
        if (const auto again = weakSelf.lock()) {
          again->getIpInfo(retries - 1, done);
        } else {
          done(std::nullopt, std::nullopt);
        }
      });
      return;
    }
    logError("Failed to get my IP info: " + textOf(answer.error()));
    done(std::nullopt, std::nullopt);
  });
}

void VpnConnectionIpInfo::getIpInfo(const std::string& realIpAddress, Results done) {
  ipInfo_->retrieveIPInfo(
      {realIpAddress},
      [done = std::move(done)](platform::Result<IPInfoClient::MyIpAndInfos> answer) {
        if (!answer) {
          logError("Failed to get IP info: " + textOf(answer.error()));
          done(std::nullopt, std::nullopt);
          return;
        }
        const IPInfoClient::MyIpAndInfos& infos = answer.value();
        // The service's own-address answer becomes the public value and the first looked-up entry
        // the real one; an empty list leaves the real value empty.
        done(infos.mine, infos.infos.empty() ? Info{} : Info{infos.infos.front()});
      });
}

void VpnConnectionIpInfo::store(std::uint32_t cycle, const Info& first, const Info& second,
                                bool both, const CycleCompletion& completion) {
  CycleResult result{first, second};
  {
    std::lock_guard lock(cycleMutex_);
    // A newer cycle owns the values now, and the hold on the queue if there is one.
    if (cycle == operationQueueCounter_) {
      publicAddressInfo_.setValue(first);
      if (both) realAddressInfo_.setValue(second);
      // Records the networks present now; makeIpInfoDictionary compares against them to decide
      // whether cached values still apply.
      networkDisplayNamesAtAddressDiscovery_ = wifiTracker_->networkDisplayNames().value();
      // Only the cycle that last suspended the queue resumes it, which keeps suspend and resume
      // balanced.
      if (suspendedBy_ == cycle) {
        suspendedBy_.reset();
        operationQueue_->resume();
      }
      result.storedPublic = publicAddressInfo_.value();
      result.storedReal = realAddressInfo_.value();
    }
  }
  // Called outside the lock, so a completion that starts a new cycle does not deadlock on the
  // non-recursive cycleMutex_.
  completion(result);
}

void VpnConnectionIpInfo::watchdogFired(std::uint32_t cycle) {
  std::lock_guard lock(cycleMutex_);
  // Does nothing when the cycle already resumed the queue or a newer cycle has taken over the
  // hold.
  if (suspendedBy_ != cycle || operationQueueCounter_ != cycle) return;
  suspendedBy_.reset();
  operationQueue_->resume();
}

// Values

std::optional<std::string> VpnConnectionIpInfo::publicIpAddress() const {
  return addressOf(publicAddressInfo_.value());
}

std::optional<std::string> VpnConnectionIpInfo::realIpAddress() const {
  return addressOf(realAddressInfo_.value());
}

std::optional<std::string> VpnConnectionIpInfo::sessionId() const {
  const auto details = sessionDetails_.value();
  if (!details) return std::nullopt;
  return details->sessionId;
}

std::optional<double> VpnConnectionIpInfo::latitude() const {
  const Info info = publicAddressInfo_.value();
  // Coordinates, country and city all come from the public address info.
  return info ? info->latitude : std::nullopt;
}

std::optional<double> VpnConnectionIpInfo::longitude() const {
  const Info info = publicAddressInfo_.value();
  return info ? info->longitude : std::nullopt;
}

std::optional<std::string> VpnConnectionIpInfo::country() const {
  const Info info = publicAddressInfo_.value();
  return info ? info->countryId : std::nullopt;
}

std::optional<std::string> VpnConnectionIpInfo::city() const {
  const Info info = publicAddressInfo_.value();
  return info ? info->cityName : std::nullopt;
}

PropertyValue::Dictionary VpnConnectionIpInfo::addressEntry(const IPAddressInfo& info) {
  PropertyValue::Dictionary country;
  if (info.countryId) country.emplace("id", *info.countryId);
  if (info.countryName) country.emplace("name", *info.countryName);
  PropertyValue::Dictionary city;
  if (info.cityName) city.emplace("name", *info.cityName);
  // "country" and "city" are always present, possibly as empty dictionaries; "lat" and "long"
  // appear only when known.
  PropertyValue::Dictionary entry{
      {"ip", info.address}, {"country", std::move(country)}, {"city", std::move(city)}};
  if (info.latitude) entry.emplace("lat", *info.latitude);
  if (info.longitude) entry.emplace("long", *info.longitude);
  return entry;
}

PropertyValue::Dictionary VpnConnectionIpInfo::addressDictionary(const IPAddressInfo& publicInfo,
                                                                 const IPAddressInfo& realInfo) {
  // "current" holds the public address and "original" the real one.
  return {{"current", addressEntry(publicInfo)}, {"original", addressEntry(realInfo)}};
}

std::shared_ptr<const HLCLocation> VpnConnectionIpInfo::locationWithLocationList(
    const HLCLocationList& list) const {
  const Info publicInfo = publicAddressInfo_.value();
  // The first matching location in list order wins; the result is null when none matches or the
  // public info is unknown.
  for (const auto& location : list.locations()) {
    if (matchingLocation(*location, publicInfo)) return location;
  }
  return nullptr;
}

bool VpnConnectionIpInfo::matchingLocation(const HLCLocation& location, const Info& publicInfo) {
  const std::optional<HLCLocationDetails>& details = location.details;
  // A matching city name is enough; otherwise both coordinates must be known and exactly equal.
  if (details && details->cityName && publicInfo && details->cityName == publicInfo->cityName) {
    return true;
  }
  // A coordinate of 0 stands for one that is not known.
  if (!details || details->latitude == 0 || !publicInfo ||
      publicInfo->latitude != details->latitude) {
    return false;
  }
  // For example, a latitude of 52.37 on both sides with a longitude of 0 in the details gives no
  // match.
  return details->longitude != 0 && publicInfo->longitude == details->longitude;
}

}  // namespace quillet::network
