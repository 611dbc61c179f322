#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/frameworks/IPInfo/IPInfoClient.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::ipinfo {

// Answers from the address file instead of a service: its "RealAddress" describes this
// machine's own address and "VpnAddress" the connected location's, each a dictionary
// of "Address", "CityName", "CountryId", "CountryName", "Latitude" and "Longitude".
// While `isConnected` says so, traffic leaves from the VPN's address. The file is read
// on every request; completions run on the client's own queue.
class ConfiguredIPInfoClient final : public IPInfoClient {
 public:
  static constexpr long kNotConfiguredCode = 1;

  // "<root>/Library/Application Support/VyrTulnet/config/addresses.plist"
  static std::string defaultPath();

  // `isConnected` is asked on the client's queue.
  ConfiguredIPInfoClient(std::string path, std::function<bool()> isConnected);

  void retrieveMyIPInfo(InfoCompletion completion) override;
  void retrieveIPInfo(const std::vector<std::string>& forMyIpAnd,
                      InfosCompletion completion) override;

 private:
  struct Addresses;
  Result<Addresses> read() const;

  const std::string path_;
  const std::function<bool()> isConnected_;
  const std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace platform::ipinfo
