// The other process of the cross-process tests.
//
//   platform_xpc_test_peer call <service> <text> [<ready file>]
//     Connects to <service>, answers "processInfoArguments" with ["test-peer", <text>],
//     calls "echo" with <text> and prints how that call ended: "reply <value>" or
//     "error <code>". With <ready file>, creates that file once connected.
//   platform_xpc_test_peer serve <service> <approved executable>
//     Serves <service> to peers running <approved executable>: "echo" replies with its
//     arguments, "pid" with this process's id, and "exitWithoutReply" ends the process
//     without answering.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Fatal.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Listener.h"

namespace {

using platform::PropertyValue;
using platform::xpc::Connection;

constexpr auto kLongestWait = std::chrono::seconds(20);

// The first outcome of the call wins; later ones are dropped.
class Outcome {
 public:
  void set(const std::string& text) {
    std::call_once(once_, [&] { promise_.set_value(text); });
  }
  std::future<std::string> future() { return promise_.get_future(); }

 private:
  std::once_flag once_;
  std::promise<std::string> promise_;
};

int callService(const std::string& service, const std::string& text, const std::string& readyFile) {
  const auto queue = platform::DispatchQueue::create("test-peer");
  auto connected = Connection::connectToService(service, queue);
  if (!connected) {
    std::printf("connect failed %ld\n", connected.error().code);
    return 1;
  }
  if (!readyFile.empty()) {
    const int fd = ::open(readyFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    ::close(fd);
  }
  const std::shared_ptr<Connection> connection = connected.take();
  const auto outcome = std::make_shared<Outcome>();
  connection->setExportedObject(
      {{"processInfoArguments", [text](const PropertyValue&, const Connection::Reply& reply) {
          reply(PropertyValue::Array{"test-peer", text});
        }}});
  connection->setInterruptionHandler([outcome] { outcome->set("interrupted"); });
  // Called before resume(), so the call waits for its reply by the time anything can
  // end the connection.
  connection
      ->remoteObjectProxyWithErrorHandler([outcome](const platform::Error& error) {
        outcome->set("error " + std::to_string(error.code));
      })
      .call("echo", text,
            [outcome](PropertyValue value) { outcome->set("reply " + value.description()); });
  connection->resume();

  auto future = outcome->future();
  if (future.wait_for(kLongestWait) != std::future_status::ready) return 1;
  std::printf("%s\n", future.get().c_str());
  // Sends what is still queued (an answer to the listener) before the process ends.
  connection->invalidate();
  platform::exitImmediately(0);
}

class ApproveOne : public platform::xpc::ListenerDelegate {
 public:
  explicit ApproveOne(std::string executable) : executable_(std::move(executable)) {}

  bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) override {
    if (connection->peer().executable != executable_) return false;
    connection->setExportedObject({
        {"echo",
         [](const PropertyValue& arguments, const Connection::Reply& reply) { reply(arguments); }},
        {"pid", [](const PropertyValue&, const Connection::Reply& reply) { reply(::getpid()); }},
        {"exitWithoutReply", [](const PropertyValue&, const Connection::Reply&) { ::_exit(0); }},
    });
    connection->resume();
    return true;
  }

 private:
  const std::string executable_;
};

int serve(const std::string& service, const std::string& approved) {
  const auto queue = platform::DispatchQueue::create("test-peer");
  auto listener = platform::xpc::Listener::create(service, queue);
  if (!listener) return 1;
  const auto delegate = std::make_shared<ApproveOne>(approved);
  listener.value()->setDelegate(delegate);
  listener.value()->resume();
  // Ends by "exitWithoutReply", or is ended by the test.
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "call" && (argc == 4 || argc == 5)) {
    return callService(argv[2], argv[3], argc == 5 ? argv[4] : "");
  }
  if (mode == "serve" && argc == 4) return serve(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s call <service> <text> [<ready file>] | serve <service> <executable>\n",
               argv[0]);
  return 2;
}
