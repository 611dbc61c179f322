#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/frameworks/SessionDirector/SessionDirectorClient.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::sessiondirector {

// Answers from the address file (see ConfiguredIPInfoClient) instead of the backend:
// while `isConnected` says so, the session is "SessionId" and the client's real address
// the "Address" of "RealAddress"; otherwise there is no session. The file is read on
// every request; completions run on the client's own queue.
class ConfiguredSessionDirectorClient final : public SessionDirectorClient {
 public:
  // `isConnected` is asked on the client's queue.
  ConfiguredSessionDirectorClient(std::string path, std::function<bool()> isConnected);

  void sessionDetails(Completion completion) override;

 private:
  Result<SessionDetails> read() const;

  const std::string path_;
  const std::function<bool()> isConnected_;
  const std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace platform::sessiondirector
