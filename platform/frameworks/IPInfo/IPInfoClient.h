#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/frameworks/IPInfo/IPAddressInfo.h"
#include "platform/runtime/Result.h"

namespace platform::ipinfo {

// The address-information service. Completions run on the client's own thread; its
// errors are in the domain kErrorDomain.
class IPInfoClient {
 public:
  static constexpr const char* kErrorDomain = "IPInfoError";

  // This machine's leaving address, and the infos of the asked addresses in their order.
  struct MyIpAndInfos {
    IPAddressInfo mine;
    std::vector<IPAddressInfo> infos;
  };
  using InfoCompletion = std::function<void(Result<IPAddressInfo>)>;
  using InfosCompletion = std::function<void(Result<MyIpAndInfos>)>;

  virtual ~IPInfoClient() = default;

  // The info of the address this machine's traffic leaves from.
  virtual void retrieveMyIPInfo(InfoCompletion completion) = 0;
  virtual void retrieveIPInfo(const std::vector<std::string>& forMyIpAnd,
                              InfosCompletion completion) = 0;
};

}  // namespace platform::ipinfo
