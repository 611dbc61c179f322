/*
 * Starts the servers in a fixed order and proves each one up with a ping round trip through its
 * pool. The daemon comes first, and the size of its first reply sets the reply size of both
 * baselines. Then come the two baseline processes and then the in-process thread echo. A daemon
 * failure returns at once, so no baseline starts. A later failure only records error_, the
 * remaining servers still start, and the last failure's message wins.
 */
#include "bench/daemon_roundtrip/Contestants.h"

#include <chrono>

#include "common/serviceframe/ServiceFrame.h"
#include "hlmsg.pb.h"

namespace bench {
namespace {

constexpr std::chrono::seconds kStartLimit{20};

}  // namespace

const std::string& Contestants::pingRequest() {
  // Built once, on first use, and shared by every caller; the initialisation of a function-local
  // static is thread-safe.
  static const std::string request = [] {
    HlmMsg message;
    message.set_type(HLM_MSG_REQUEST);
    message.set_opcode(HLM_REQ_PING);
    message.set_client_data(5);
    return common::ServiceFrame::frame(message.SerializeAsString());
  }();
  return request;
}

Contestants::Contestants(const std::string& self)
    : daemon_(folder_ / "Library/Application Support/VyrTulnet/run/service.sock"),
      fairEcho_(socketPath(kFairEcho)),
      bareLoop_(socketPath(kBareLoop)),
      threadEcho_(socketPath("thread-echo")) {
  // The daemon makes its run folder, and checks the folders above it, itself.
  daemonProcess_.emplace(
      WARREND_PATH, std::vector<std::string>{},
      std::vector<std::pair<std::string, std::string>>{{"VYRTULNET_ROOT", folder_.path()}});
  if (!daemonProcess_->started() || !daemon_.resize(1, pingRequest(), kStartLimit)) {
    error_ = "the daemon did not answer";
    return;
  }
  const std::size_t replySize = daemon_.client(0).lastReplySize();
  startBaseline(self, kFairEcho, replySize, fairEchoProcess_, fairEcho_);
  startBaseline(self, kBareLoop, replySize, bareLoopProcess_, bareLoop_);

  threadEchoServer_ = std::make_unique<ThreadEchoServer>(socketPath("thread-echo"));
  if (!threadEchoServer_->listening() || !threadEcho_.resize(1, pingRequest(), kStartLimit)) {
    error_ = "the thread-per-client echo did not answer";
  }
}

std::string Contestants::socketPath(const char* name) const {
  return folder_ / (std::string(name) + ".sock");
}

void Contestants::startBaseline(const std::string& self, const char* kind, std::size_t replySize,
                                std::optional<ChildProcess>& process, ClientPool& pool) {
  // Runs this program again with `--serve <kind> <socket path> <reply size>`, which its main turns
  // into a baseline server.
  process.emplace(self, std::vector<std::string>{kServeOption, kind, socketPath(kind),
                                                 std::to_string(replySize)});
  if (!process->started() || !pool.resize(1, pingRequest(), kStartLimit)) {
    error_ = std::string("the ") + kind + " server did not answer";
  }
}

}  // namespace bench
