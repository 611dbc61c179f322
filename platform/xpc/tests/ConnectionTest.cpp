// Connections between the two ends of a loopback: calls, replies, the end of a
// connection from either side, and the size limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/Message.h"
#include "platform/xpc/tests/EventLog.h"

namespace platform::xpc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::waitUntil;

// Formats an error the way every handler here records it. For example, domain "d" with code 5
// becomes "error d 5", so expected strings can be built from a domain and a code.
std::string errorText(const Error& error) {
  return "error " + error.domain + " " + std::to_string(error.code);
}

// The exact texts an error handler records for the connection's interrupted and invalid errors, so
// tests can compare whole event strings.
const std::string kInterrupted = "error " + std::string(Connection::kErrorDomain) + " " +
                                 std::to_string(Connection::kInterruptedCode);
const std::string kInvalid = "error " + std::string(Connection::kErrorDomain) + " " +
                             std::to_string(Connection::kInvalidCode);

// Each test starts from a loopback pair whose two ends run on separate queues, so handler order is
// fixed only within one end.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    auto pair = Connection::makeLoopbackPair(clientQueue_, serviceQueue_);
    client_ = pair.client;
    service_ = pair.service;
  }

  // Some tests reset client_ or service_, which is why the pointers are checked. Each empty sync
  // block runs after everything queued before it, so no earlier handler is still pending when the
  // members go away.
  ~ConnectionTest() override {
    if (client_) client_->invalidate();
    if (service_) service_->invalidate();
    // Handlers still queued hold what the test's lambdas captured.
    clientQueue_->sync([] {});
    serviceQueue_->sync([] {});
  }

  // Sets up one end with an "echo" method that records where it ran, and handlers that
  // record the end of the connection under `name`.
  void serve(const std::shared_ptr<Connection>& connection, const std::string& name) {
    // echo replies with its own arguments. later stores the reply in heldReply_ for a test to send
    // from another thread. never keeps no reply, so its call waits until the connection ends.
    connection->setExportedObject({
        {"echo",
         [this, name, queue = connection->queue()](const PropertyValue& arguments,
                                                   const Connection::Reply& reply) {
           // A handler that ran on the wrong queue shows up as a mismatched event string instead
           // of passing unnoticed.
           events_.add(name + " echo " + arguments.description() +
                       (queue->isCurrent() ? "" : " off its queue"));
           // The reply is checked before use because a one-way call may come with an empty one.
           if (reply) reply(arguments);
         }},
        {"later",
         [this](const PropertyValue&, Connection::Reply reply) { heldReply_ = std::move(reply); }},
        {"never", [](const PropertyValue&, const Connection::Reply&) {}},
    });
    // Both handlers record under the end's name, so a test can tell which end ended and in which
    // way.
    connection->setInvalidationHandler([this, name] { events_.add(name + " invalidated"); });
    connection->setInterruptionHandler([this, name] { events_.add(name + " interrupted"); });
  }

  // Every proxy made here records its errors as "<name> error <domain> <code>", the layout that
  // kInvalid and kInterrupted match.
  RemoteProxy proxyOf(const std::shared_ptr<Connection>& connection, const std::string& name) {
    return connection->remoteObjectProxyWithErrorHandler(
        [this, name](const Error& error) { events_.add(name + " " + errorText(error)); });
  }

  RemoteProxy::ReplyHandler recordReply(const std::string& name) {
    return
        [this, name](PropertyValue value) { events_.add(name + " reply " + value.description()); };
  }

  // Separate serial queues let a test check which queue a handler ran on, and wait for one end by
  // syncing its queue.
  std::shared_ptr<DispatchQueue> clientQueue_ = DispatchQueue::create("client");
  std::shared_ptr<DispatchQueue> serviceQueue_ = DispatchQueue::create("service");
  std::shared_ptr<Connection> client_;
  std::shared_ptr<Connection> service_;
  testing::EventLog events_;
  Connection::Reply heldReply_;  // service queue only
};

TEST_F(ConnectionTest, CallsWithAndWithoutReplyRunOnTheQueueOfTheEndServingThem) {
  serve(client_, "client");
  serve(service_, "service");
  client_->resume();
  service_->resume();

  proxyOf(client_, "client").call("echo", "one-way");
  proxyOf(client_, "client").call("echo", "question", recordReply("client"));
  // Waiting for three events here keeps the service's call from racing the client's calls, which
  // is what makes an ordered match possible across both queues.
  ASSERT_TRUE(events_.waitForCount(3));
  proxyOf(service_, "service")
      .call("echo", PropertyValue::Array{1, "back"}, recordReply("service"));
  ASSERT_TRUE(events_.waitForCount(5));

  EXPECT_THAT(events_.all(),
              ElementsAre("service echo one-way", "service echo question", "client reply question",
                          "client echo (1, \"back\")", "service reply (1, \"back\")"));
}

// Only the client is resumed here, so the early call sits at the service end until that end is
// resumed.
TEST_F(ConnectionTest, NothingIsHandledBeforeResumeAndWhatWasSentBeforeArrivesAfter) {
  serve(service_, "service");
  client_->resume();
  proxyOf(client_, "client").call("echo", "early", recordReply("client"));
  // Syncing both queues drains the work already dispatched, so an empty log shows that the
  // unresumed service handled nothing, not merely that it had not yet handled the call.
  clientQueue_->sync([] {});
  serviceQueue_->sync([] {});
  EXPECT_THAT(events_.all(), IsEmpty());

  service_->resume();
  ASSERT_TRUE(events_.waitForCount(2));
  EXPECT_THAT(events_.all(), ElementsAre("service echo early", "client reply early"));
}

TEST_F(ConnectionTest, AReplyGivenLaterOnAnotherThreadCountsOnce) {
  serve(service_, "service");
  client_->resume();
  service_->resume();
  proxyOf(client_, "client").call("later", {}, recordReply("client"));
  // heldReply_ is touched only on the service queue, so the poll reads it inside a sync block.
  ASSERT_TRUE(waitUntil([&] {
    bool held = false;
    serviceQueue_->sync([&] { held = static_cast<bool>(heldReply_); });
    return held;
  }));

  Connection::Reply reply;
  serviceQueue_->sync([&] { reply = heldReply_; });
  // Both replies are sent before the next call. Only "first" may arrive, and it must arrive before
  // "after".
  std::thread([reply] {
    reply("first");
    reply("second");
  }).join();
  // The connection goes on as before.
  proxyOf(client_, "client").call("echo", "after", recordReply("client"));
  ASSERT_TRUE(events_.waitForCount(3));
  const auto events = events_.all();
  EXPECT_THAT(events, UnorderedElementsAre("client reply first", "service echo after",
                                           "client reply after"));
  // Comparing iterators adds an order check to the unordered match. The service's echo may land
  // anywhere, but the client's replies keep their sending order.
  EXPECT_LT(std::find(events.begin(), events.end(), "client reply first"),
            std::find(events.begin(), events.end(), "client reply after"));
}

TEST_F(ConnectionTest, ACallOfAnUnknownMethodIsDroppedAndTheConnectionGoesOn) {
  serve(service_, "service");
  client_->resume();
  service_->resume();
  proxyOf(client_, "client").call("unknown", "x", recordReply("client"));
  proxyOf(client_, "client").call("echo", "still here", recordReply("client"));
  // Only the echo's two events appear: the unknown call produced no reply before them.
  ASSERT_TRUE(events_.waitForCount(2));
  EXPECT_THAT(events_.all(), ElementsAre("service echo still here", "client reply still here"));
}

TEST_F(ConnectionTest, InvalidatingTheClientFailsItsWaitingCallsAndInvalidatesTheService) {
  serve(client_, "client");
  serve(service_, "service");
  client_->resume();
  service_->resume();
  proxyOf(client_, "client").call("never", {}, recordReply("client"));
  proxyOf(service_, "service").call("never", {}, recordReply("service"));
  // Both calls have reached the other end once an echo after them has come back.
  proxyOf(client_, "client").call("echo", "sync", recordReply("client"));
  proxyOf(service_, "service").call("echo", "sync", recordReply("service"));
  ASSERT_TRUE(events_.waitForCount(4));

  client_->invalidate();
  ASSERT_TRUE(events_.waitForCount(8));
  // after(4) skips the four echo events recorded before the invalidation.
  const auto ending = events_.after(4);
  // The two ends report on their own queues, so only each end's order is fixed.
  EXPECT_THAT(ending, UnorderedElementsAre("client " + kInvalid, "client invalidated",
                                           "service " + kInterrupted, "service invalidated"));
  EXPECT_LT(std::find(ending.begin(), ending.end(), "client " + kInvalid),
            std::find(ending.begin(), ending.end(), "client invalidated"));

  // Later calls fail at once, in order with the rest of the queue's work.
  proxyOf(client_, "client").call("echo", "late", recordReply("client"));
  proxyOf(service_, "service").call("echo", "late", recordReply("service"));
  // Both late calls fail as invalid, including the service's, even though that end was only
  // interrupted when its peer went away.
  ASSERT_TRUE(events_.waitForCount(10));
  EXPECT_THAT(events_.after(8), UnorderedElementsAre("client " + kInvalid, "service " + kInvalid));
}

// Unlike the case above, the client is not invalidated when its peer goes away. It stays
// interrupted until the test invalidates it.
TEST_F(ConnectionTest, AServiceThatGoesAwayInterruptsTheClientUntilItIsInvalidated) {
  serve(client_, "client");
  serve(service_, "service");
  client_->resume();
  service_->resume();
  proxyOf(client_, "client").call("never", {}, recordReply("client"));
  proxyOf(client_, "client").call("echo", "sync", recordReply("client"));
  ASSERT_TRUE(events_.waitForCount(2));

  service_->invalidate();
  ASSERT_TRUE(events_.waitForCount(5));
  // Syncing both queues lets any extra event land before the check, so an unexpected fourth event
  // would make the match fail.
  serviceQueue_->sync([] {});
  clientQueue_->sync([] {});
  EXPECT_THAT(
      events_.after(2),
      UnorderedElementsAre("service invalidated", "client " + kInterrupted, "client interrupted"));

  proxyOf(client_, "client").call("echo", "late", recordReply("client"));
  client_->invalidate();
  // A call made while the client is interrupted fails as interrupted, not invalid, and that error
  // comes before the invalidation handler.
  ASSERT_TRUE(events_.waitForCount(7));
  EXPECT_THAT(events_.after(5), ElementsAre("client " + kInterrupted, "client invalidated"));
}

TEST_F(ConnectionTest, OversizeMessagesFailAtTheSenderAndTheConnectionGoesOn) {
  serve(service_, "service");
  // This replaces the object serve() exported, so no "service echo" event is recorded. The
  // end-of-connection handlers set by serve() stay in place.
  service_->setExportedObject({
      {"big",
       [](const PropertyValue&, const Connection::Reply& reply) {
         reply(PropertyValue::Data(Connection::kMaxMessageSize));
       }},
      {"echo",
       [](const PropertyValue& arguments, const Connection::Reply& reply) { reply(arguments); }},
  });
  client_->resume();
  service_->resume();

  // Data of kMaxMessageSize bytes no longer fits once it is wrapped in a message, so the request
  // fails at the client with EMSGSIZE.
  proxyOf(client_, "client")
      .call("echo", PropertyValue::Data(Connection::kMaxMessageSize), recordReply("client"));
  // The service cannot send its reply, and says so instead.
  proxyOf(client_, "client").call("big", {}, recordReply("client"));
  // The small echo arriving last shows that neither refusal ended the connection.
  proxyOf(client_, "client").call("echo", "small", recordReply("client"));
  ASSERT_TRUE(events_.waitForCount(3));
  EXPECT_THAT(events_.all(), ElementsAre("client error " + std::string(Error::kPosixDomain) + " " +
                                             std::to_string(EMSGSIZE),
                                         "client error " + std::string(Error::kPosixDomain) + " " +
                                             std::to_string(EMSGSIZE),
                                         "client reply small"));
}

TEST_F(ConnectionTest, MessagesTheReceiverWouldRefuseFailAtTheSenderAndTheConnectionGoesOn) {
  // Small on the wire, as the one value is shared, but past the receiver's object limit.
  const PropertyValue::Array tooMany(Message::kReadLimits.maxObjects, true);
  service_->setExportedObject({
      {"many",
       [&tooMany](const PropertyValue&, const Connection::Reply& reply) { reply(tooMany); }},
      {"echo",
       [](const PropertyValue& arguments, const Connection::Reply& reply) { reply(arguments); }},
  });
  client_->resume();
  service_->resume();

  // Both this request and the service's reply go past the object limit when encoded, so each fails
  // at its sender with E2BIG.
  proxyOf(client_, "client").call("echo", tooMany, recordReply("client"));
  proxyOf(client_, "client").call("many", {}, recordReply("client"));
  proxyOf(client_, "client").call("echo", "small", recordReply("client"));
  ASSERT_TRUE(events_.waitForCount(3));
  const std::string tooBig =
      "client error " + std::string(Error::kPosixDomain) + " " + std::to_string(E2BIG);
  EXPECT_THAT(events_.all(), ElementsAre(tooBig, tooBig, "client reply small"));
}

TEST_F(ConnectionTest, ARemoteProxyOutlivingItsConnectionReportsItInvalid) {
  const RemoteProxy proxy = proxyOf(client_, "client");
  // Dropping the only shared pointer destroys the client, so the proxy's weak reference fails, and
  // the call reports invalid through the proxy's stored queue.
  client_.reset();
  proxy.call("echo", "x", recordReply("client"));
  ASSERT_TRUE(events_.waitForCount(1));
  EXPECT_THAT(events_.all(), ElementsAre("client " + kInvalid));
}

TEST_F(ConnectionTest, AResumedConnectionLivesOnItsOwnUntilItEndsAndThenLetsGoOfItsHandlers) {
  // captured is held three times while the service lives: by the test itself, by the exported
  // method and by the invalidation handler. After the end, only the test holds it.
  const auto captured = std::make_shared<int>(0);
  service_->setExportedObject(
      {{"echo", [captured](const PropertyValue& arguments, const Connection::Reply& reply) {
          reply(arguments);
        }}});
  service_->setInvalidationHandler([this, captured] { events_.add("service invalidated"); });
  service_->resume();
  client_->resume();
  const std::weak_ptr<Connection> service = service_;
  // The test drops its only reference here. The echo reply below then shows that the resumed
  // service keeps running on its own.
  service_.reset();

  proxyOf(client_, "client").call("echo", "alive", recordReply("client"));
  ASSERT_TRUE(events_.waitForCount(1));
  EXPECT_EQ(captured.use_count(), 3);

  // Invalidating the client ends the service as well. The weak pointer expiring shows the service
  // was freed, and a use count of one shows its handlers were released.
  client_->invalidate();
  ASSERT_TRUE(events_.waitForCount(2));
  ASSERT_TRUE(waitUntil([&] { return service.expired(); }));
  EXPECT_EQ(captured.use_count(), 1);
}

TEST_F(ConnectionTest, BothEndsOfALoopbackNameThisProcessAsTheirPeer) {
  // Both ends of a loopback are this process, so the pid, the effective uid and the path behind
  // /proc/self/exe must all match.
  EXPECT_EQ(client_->processIdentifier(), ::getpid());
  EXPECT_EQ(service_->peer().uid, ::geteuid());
  EXPECT_EQ(service_->peer().executable, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(client_->role(), Connection::Role::client);
  EXPECT_EQ(service_->role(), Connection::Role::service);
}

}  // namespace
}  // namespace platform::xpc
