#include "bench/daemon_roundtrip/Contestants.h"

#include <chrono>

#include "common/serviceframe/ServiceFrame.h"
#include "hlmsg.pb.h"

namespace bench {
namespace {

constexpr std::chrono::seconds kStartLimit{20};

}  // namespace

const std::string& Contestants::pingRequest() {
  static const std::string request = [] {
    HlmMsg message;
    message.set_type(HLM_MSG_REQUEST);
    message.set_opcode(HLM_REQ_PING);
    message.set_client_data(5);
    return common::ServiceFrame::frame(message.SerializeAsString());
  }();
  return request;
}

Contestants::Contestants(const std::string& self) {
  // The daemon makes its run folder, and checks the folders above it, itself.
  daemonProcess_.emplace(
      WARREND_PATH, std::vector<std::string>{},
      std::vector<std::pair<std::string, std::string>>{{"VYRTULNET_ROOT", folder_.path()}});
  const std::string daemonSocket =
      folder_ / "Library/Application Support/VyrTulnet/run/service.sock";
  if (!daemonProcess_->started() || !daemon_.connect(daemonSocket, pingRequest(), kStartLimit)) {
    error_ = "the daemon did not answer at " + daemonSocket;
    return;
  }
  const std::size_t replySize = daemon_.client(0).lastReplySize();
  startBaseline(self, kFairEcho, replySize, fairEchoProcess_, fairEcho_);
  startBaseline(self, kBareLoop, replySize, bareLoopProcess_, bareLoop_);

  const std::string echoSocket = folder_ / "thread-echo.sock";
  threadEchoServer_ = std::make_unique<ThreadEchoServer>(echoSocket);
  if (!threadEchoServer_->listening() ||
      !threadEcho_.connect(echoSocket, pingRequest(), kStartLimit)) {
    error_ = "the thread-per-client echo did not answer";
  }
}

void Contestants::startBaseline(const std::string& self, const char* kind, std::size_t replySize,
                                std::optional<ChildProcess>& process, ClientPool& pool) {
  const std::string socket = folder_ / (std::string(kind) + ".sock");
  process.emplace(self,
                  std::vector<std::string>{kServeOption, kind, socket, std::to_string(replySize)});
  if (!process->started() || !pool.connect(socket, pingRequest(), kStartLimit)) {
    error_ = std::string("the ") + kind + " server did not answer";
  }
}

}  // namespace bench
