// What the XPC layer logs through the service's logger, with names a peer chose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bellwick/SystemLogLogger.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/SysLog.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/xpc/Connection.h"

namespace bellwick {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Installs the service's logger as the process-wide one for the test's lifetime.
class ScopedGlobalLogger {
 public:
  explicit ScopedGlobalLogger(std::shared_ptr<platform::Logger> logger) {
    platform::Logger::setGlobal(std::move(logger));
  }
  ~ScopedGlobalLogger() { platform::Logger::setGlobal(previous_); }
  ScopedGlobalLogger(const ScopedGlobalLogger&) = delete;
  ScopedGlobalLogger& operator=(const ScopedGlobalLogger&) = delete;

 private:
  // This member is initialized before the constructor body runs, so it keeps whichever logger was
  // global before this one replaced it, and the destructor puts that logger back.
  const std::shared_ptr<platform::Logger> previous_ = platform::Logger::global();
};

TEST(SystemLogLoggerTest, AMethodNameAPeerSentIsEscapedInOneLine) {
  const platform::LogCapture capture;
  const ScopedGlobalLogger logger(std::make_shared<SystemLogLogger>(platform::LogLevel::Info));
  const auto clientQueue = platform::DispatchQueue::create("client");
  const auto serviceQueue = platform::DispatchQueue::create("service");
  auto pair = platform::xpc::Connection::makeLoopbackPair(clientQueue, serviceQueue);
  // The exported object is empty, so any method the client calls is missing on the service side
  // and the XPC layer logs it.
  pair.service->setExportedObject({});
  pair.service->resume();
  pair.client->resume();

  // The method name holds a newline and an escape sequence; the expectation below wants them
  // written as escaped text within one captured line, so that a peer cannot forge a second log
  // line.
  pair.client->remoteObjectProxyWithErrorHandler([](const platform::Error&) {})
      .call("show\nforged line\x1b[2K", "argument");
  // The test polls until a line has been captured before it checks, since the call is handled on
  // the service's queue.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !capture.lines().empty(); }));
  EXPECT_THAT(capture.lines(),
              ElementsAre(StartsWith("XPC: no method 'show\\nforged line\\x1b[2K' for pid ")));

  pair.client->invalidate();
  pair.service->invalidate();
  // Empty sync blocks on both queues let the work already queued there finish before the
  // connections, queues and capture are destroyed.
  clientQueue->sync([] {});
  serviceQueue->sync([] {});
}

}  // namespace
}  // namespace bellwick
