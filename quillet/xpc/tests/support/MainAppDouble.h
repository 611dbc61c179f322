#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Result.h"
#include "platform/xpc/Connection.h"
#include "quillet/testing/FakeHelperAppNotification.h"

namespace quillet::testing {

// The main application as the agent sees it: one connection to the agent's listener
// whose callbacks land in a FakeHelperAppNotification (`callbacks`). It answers the
// launch-arguments question with the arguments it was given, and sends any request by
// name. Replies to `ypm:nag:closeWindowHandler:` are scripted on `callbacks`.
class MainAppDouble {
 public:
  using ReplyHandler = platform::xpc::RemoteProxy::ReplyHandler;

  // Over the client end of a loopback pair, resumed here. When `holdArguments` is
  // set the launch arguments wait for answerArguments(), so a test knows when the
  // agent has them.
  MainAppDouble(std::shared_ptr<platform::xpc::Connection> client,
                std::vector<std::string> arguments, bool holdArguments = false);
  // Connected to the agent's listener of `serviceName`.
  static platform::Result<std::unique_ptr<MainAppDouble>> connect(
      std::string_view serviceName, std::vector<std::string> arguments);
  ~MainAppDouble();
  MainAppDouble(const MainAppDouble&) = delete;
  MainAppDouble& operator=(const MainAppDouble&) = delete;

  // Answers a held launch-arguments question; false when none was asked yet.
  bool answerArguments();

  void initializationMainAppComplete();
  // A request by its name and its arguments in order; `reply` for requests with one.
  void send(std::string_view method, platform::PropertyValue::Array arguments = {},
            ReplyHandler reply = nullptr);
  // Ends the connection from this side.
  void disconnect();
  // The connection ended, from either side (a refusing agent closes it unread).
  bool ended() const { return ended_->load(); }

  const std::shared_ptr<FakeHelperAppNotification>& callbacks() const { return callbacks_; }
  const std::shared_ptr<platform::xpc::Connection>& connection() const { return connection_; }

 private:
  const std::vector<std::string> arguments_;
  const std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  const std::shared_ptr<FakeHelperAppNotification> callbacks_;
  const std::shared_ptr<platform::xpc::Connection> connection_;
};

}  // namespace quillet::testing
