/*
 * Drives ServiceSocket against FakeServiceServer, a fake daemon listening on the socket path
 * inside a temporary root, and checks framing, reply routing, damaged input, closing and failed
 * connects. TaskOutcome gives each task callbacks that record replies, progress and errors under a
 * lock and wake any waiter, while a static list keeps the order in which tasks failed. The fixture
 * builds a fresh socket with its established and closed callbacks; a test calls connect() first,
 * which starts the worker and makes the fake daemon accept, then sends tasks and reads or answers
 * them through the daemon. AgentLogRecorder captures the socket's log lines so tests can match
 * them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/TemporaryRoot.h"
#include "quillet/channel/ServiceSocket.h"
#include "quillet/channel/testing/AgentLogRecorder.h"
#include "quillet/channel/tests/FakeServiceServer.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::FakeServiceServer;

// Upper bound for every wait in these tests, so a socket that never answers fails a test instead
// of hanging it.
constexpr auto kLimit = std::chrono::seconds(20);

// What became of one task: its replies and its failure, as they arrive on the worker.
// The task's blocks share its record, so a task that outlives the test body still has
// somewhere to report to.
class TaskOutcome {
 public:
  explicit TaskOutcome(std::string name = "task") : record_(std::make_shared<Record>()) {
    record_->name = std::move(name);
  }

  // Each callback captures the shared Record, not this, so it stays valid if the TaskOutcome is
  // gone before the worker reports.
  std::shared_ptr<ServiceSocketTask> makeTask(HlmMsgOpcode opcode = HLM_REQ_PING) const {
    auto task = std::make_shared<ServiceSocketTask>(opcode);
    task->setOnResponse([record = record_](ServiceSocketTask&, const HlmMsg& message) {
      record->change([&] { record->responses.push_back(message); });
    });
    task->setOnProgress([record = record_](ServiceSocketTask&, const HlmMsg& message) {
      record->change([&] { record->progress.push_back(message); });
    });
    task->setOnError([record = record_](int code, const std::string& text) {
      record->change([&] { record->errors.emplace_back(code, text); });
      // The failure order is recorded after the record's own lock is released, under a separate
      // static mutex, so tests can see which of several tasks failed first.
      std::lock_guard lock(orderMutex);
      failureOrder.push_back(record->name);
    });
    return task;
  }

  // Waits until the task has ended (one response or one error).
  bool waitForEnd() const {
    std::unique_lock lock(record_->mutex);
    // Returns false if neither a response nor an error arrives within kLimit; the predicate also
    // covers an end that came before the wait started.
    return record_->changed.wait_for(lock, kLimit, [&] { return record_->ended(); });
  }
  bool ended() const {
    std::lock_guard lock(record_->mutex);
    return record_->ended();
  }
  std::vector<HlmMsg> responses() const {
    std::lock_guard lock(record_->mutex);
    return record_->responses;
  }
  std::vector<HlmMsg> progress() const {
    std::lock_guard lock(record_->mutex);
    return record_->progress;
  }
  std::vector<std::pair<int, std::string>> errors() const {
    std::lock_guard lock(record_->mutex);
    return record_->errors;
  }

  // The names of the tasks that failed, in the order they failed.
  static std::vector<std::string> failures() {
    std::lock_guard lock(orderMutex);
    return failureOrder;
  }
  // Called from makeSocket so failures from an earlier socket or test never reach the next check.
  static void clearFailures() {
    std::lock_guard lock(orderMutex);
    failureOrder.clear();
  }

 private:
  struct Record {
    template <typename Change>
    void change(Change apply) {
      {
        std::lock_guard lock(mutex);
        apply();
      }
      changed.notify_all();
    }
    // Progress messages don't count: only a response or an error ends a task.
    bool ended() const { return !responses.empty() || !errors.empty(); }

    std::string name;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HlmMsg> responses;
    std::vector<HlmMsg> progress;
    std::vector<std::pair<int, std::string>> errors;
  };

  // Shared by every TaskOutcome in the process, hence the static lock and the clearing in
  // makeSocket.
  static inline std::mutex orderMutex;
  static inline std::vector<std::string> failureOrder;

  std::shared_ptr<Record> record_;
};

class ServiceSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { makeSocket(); }

  // Also used mid-test to replace a socket whose connection ended; the promise is replaced because
  // a std::promise can be set only once and its future fetched only once.
  void makeSocket() {
    TaskOutcome::clearFailures();
    closed_ = std::promise<platform::OptionalError>();
    socket_ = ServiceSocket::create();
    ASSERT_TRUE(socket_);
    // The callbacks fire on the worker thread, which is why established_ is atomic.
    socket_->setOnConnectionEstablished([this] { established_ = true; });
    socket_->setOnConnectionClosed(
        [this](const platform::OptionalError& error) { closed_.set_value(error); });
  }

  void TearDown() override {
    // Stops the socket before the fake daemon and the temporary root it talks to are destroyed.
    if (socket_) socket_->disconnect();
  }

  // Starts the worker against the fake daemon and takes its connection.
  void connect() {
    socket_->connect();
    ASSERT_TRUE(server_.accept());
  }

  // Sends a task and returns the request the daemon received for it.
  HlmMsg sendAndReceive(const std::shared_ptr<ServiceSocketTask>& task) {
    socket_->send(task);
    const auto request = server_.receive();
    // EXPECT rather than ASSERT because ASSERT needs a void function; on failure an empty message
    // is returned and the test's later checks fail on it.
    EXPECT_TRUE(request);
    return request.value_or(HlmMsg());
  }

  platform::OptionalError waitForClose() {
    // Fetches the future, so it can be called once per promise, that is once per makeSocket.
    auto future = closed_.get_future();
    EXPECT_EQ(future.wait_for(kLimit), std::future_status::ready);
    return future.get();
  }

  // Members are built in declaration order: log_ comes first so it records from the socket's
  // creation and is destroyed after it, and root_ precedes server_ because server_ listens on a
  // path resolved inside root_.
  testing::AgentLogRecorder log_;
  platform::testing::TemporaryRoot root_;
  FakeServiceServer server_{root_.resolve(ServiceSocket::kSocketPath)};
  std::shared_ptr<ServiceSocket> socket_;
  std::atomic<bool> established_{false};
  std::promise<platform::OptionalError> closed_;
};

TEST_F(ServiceSocketTest, FramesRequestsInOrderWithTheirTaskIds) {
  connect();
  TaskOutcome first;
  TaskOutcome second;
  auto firstTask = first.makeTask(HLM_REQ_GET_KILL_SWITCH);
  auto secondTask = second.makeTask(HLM_REQ_GET_VPN_NAME);
  // Both sends come before any receive, so the socket has to queue the second behind the first and
  // write them in order.
  socket_->send(firstTask);
  socket_->send(secondTask);

  const auto firstRequest = server_.receive();
  const auto secondRequest = server_.receive();
  ASSERT_TRUE(firstRequest && secondRequest);
  EXPECT_TRUE(established_);
  EXPECT_EQ(firstRequest->type(), HLM_MSG_REQUEST);
  EXPECT_EQ(firstRequest->opcode(), HLM_REQ_GET_KILL_SWITCH);
  EXPECT_EQ(secondRequest->opcode(), HLM_REQ_GET_VPN_NAME);
  // Task ids are non-zero, distinct and echoed in each request's client_data, which is how replies
  // find their tasks.
  EXPECT_NE(firstTask->taskId(), 0u);
  EXPECT_NE(firstTask->taskId(), secondTask->taskId());
  EXPECT_EQ(firstRequest->client_data(), firstTask->taskId());
  EXPECT_EQ(secondRequest->client_data(), secondTask->taskId());
  EXPECT_TRUE(log_.contains("info Adding 253 service task"));
  EXPECT_TRUE(log_.contains("info Sending 253 service task"));
}

TEST_F(ServiceSocketTest, RepliesReachTheirTasksWhateverTheirOrderAndSplit) {
  connect();
  TaskOutcome slow;
  TaskOutcome fast;
  // The slow task's request goes out first, so answering the later one first shows replies are
  // matched by client_data, not by order.
  const HlmMsg slowRequest = sendAndReceive(slow.makeTask(HLM_REQ_GET_LOG));
  const HlmMsg fastRequest = sendAndReceive(fast.makeTask(HLM_REQ_PING));

  // The later request is answered first, and its reply arrives one byte at a time.
  HlmMsg fastReply;
  fastReply.set_type(HLM_MSG_RESPONSE);
  fastReply.set_opcode(HLM_REQ_PING);
  fastReply.set_client_data(fastRequest.client_data());
  // Each byte is a separate write, so the socket has to buffer partial headers and payloads until
  // a frame is whole.
  for (char byte : FakeServiceServer::frame(fastReply.SerializeAsString())) {
    server_.sendRaw(std::string(1, byte));
  }
  ASSERT_TRUE(fast.waitForEnd());
  // One reply ended one task only; the slow one is still waiting.
  EXPECT_FALSE(slow.ended());

  // A reply larger than the receive buffer's first size.
  const std::string log(100'000, 'x');
  server_.reply(slowRequest, [&](HlmMsg& reply) { reply.mutable_log_response()->set_log(log); });
  ASSERT_TRUE(slow.waitForEnd());
  ASSERT_EQ(slow.responses().size(), 1u);
  EXPECT_EQ(slow.responses()[0].log_response().log(), log);
  EXPECT_EQ(fast.responses().size(), 1u);
  // waitFor polls, so the check holds whether the line is written before or after the callback
  // that ended the wait.
  EXPECT_TRUE(log_.waitFor("info Processed 250 service task response"));
}

TEST_F(ServiceSocketTest, SeveralRepliesInOneReceiveAreAllDelivered) {
  connect();
  TaskOutcome first;
  TaskOutcome second;
  const HlmMsg firstRequest = sendAndReceive(first.makeTask());
  const HlmMsg secondRequest = sendAndReceive(second.makeTask());
  HlmMsg progress;
  progress.set_type(HLM_MSG_PROGRESS);
  progress.set_opcode(HLM_REQ_PING);
  progress.set_client_data(firstRequest.client_data());
  HlmMsg secondReply = secondRequest;
  secondReply.set_type(HLM_MSG_RESPONSE);
  HlmMsg firstReply = firstRequest;
  firstReply.set_type(HLM_MSG_RESPONSE);
  // Three frames in one write: progress for the first task, then the replies in reverse order, all
  // to be split out of one receive; the progress leaves the first task open, so its response must
  // still arrive after it.
  server_.sendRaw(FakeServiceServer::frame(progress.SerializeAsString()) +
                  FakeServiceServer::frame(secondReply.SerializeAsString()) +
                  FakeServiceServer::frame(firstReply.SerializeAsString()));
  ASSERT_TRUE(first.waitForEnd());
  ASSERT_TRUE(second.waitForEnd());
  EXPECT_EQ(first.progress().size(), 1u);
  EXPECT_EQ(first.responses().size(), 1u);
  EXPECT_EQ(second.responses().size(), 1u);
}

TEST_F(ServiceSocketTest, DaemonErrorsReachTheTaskWithTheirCode) {
  connect();
  TaskOutcome withCode;
  TaskOutcome withoutCode;
  const HlmMsg first = sendAndReceive(withCode.makeTask());
  const HlmMsg second = sendAndReceive(withoutCode.makeTask());
  server_.reply(first, [](HlmMsg& reply) {
    reply.set_error("Unknown request opcode");
    reply.set_error_code(42);
  });
  // No error_code is set, so the task sees code 0.
  server_.reply(second,
                [](HlmMsg& reply) { reply.set_error("Kill switch configuration not provided"); });
  ASSERT_TRUE(withCode.waitForEnd());
  ASSERT_TRUE(withoutCode.waitForEnd());
  EXPECT_EQ(withCode.errors(),
            (std::vector<std::pair<int, std::string>>{{42, "Unknown request opcode"}}));
  EXPECT_EQ(
      withoutCode.errors(),
      (std::vector<std::pair<int, std::string>>{{0, "Kill switch configuration not provided"}}));
  // An error reply reaches only the error callback, never the response one.
  EXPECT_TRUE(withCode.responses().empty());
  EXPECT_TRUE(log_.contains("log Service worker error:Unknown request opcode"));
  EXPECT_TRUE(
      log_.waitFor("info Processed 1 service task response, error: Unknown request opcode"));
}

// Damage inside one frame drops the frame; damage to the stream ends the connection.
TEST_F(ServiceSocketTest, DamagedFramesAreDroppedOrEndTheConnection) {
  // Messages each missing one required field, or naming a task that doesn't exist.
  HlmMsg noType;
  noType.set_opcode(HLM_REQ_PING);
  HlmMsg noOpcode;
  noOpcode.set_type(HLM_MSG_RESPONSE);
  noOpcode.set_client_data(1);
  HlmMsg noClientData;
  noClientData.set_type(HLM_MSG_RESPONSE);
  noClientData.set_opcode(HLM_REQ_PING);
  HlmMsg unknownTask = noClientData;
  unknownTask.set_client_data(12345);
  HlmMsg unknownProgress = unknownTask;
  unknownProgress.set_type(HLM_MSG_PROGRESS);
  HlmMsg notification;
  notification.set_type(HLM_MSG_NOTIFICATION);
  notification.set_opcode(HLM_NOTIFY_SENSITIVE_CONTENT_TRIGGER);

  // endsConnection picks the branch below; a null logLine skips the log check.
  struct Case {
    const char* name;
    std::string bytes;
    bool endsConnection;
    const char* logLine;
  };
  // Dropped: an unparsable payload, no opcode, a response for an unknown task, a notification with
  // no handler set. Fatal: bad head magic, no type, a response without client data, progress for
  // an unknown task, an over-limit length and an empty frame. The two over-limit cases show the
  // announced length alone decides, with kReceiveCapacity - 7 payload bytes present or with none.
  const std::vector<Case> cases = {
      {"unparsable payload", FakeServiceServer::frame(std::string("\x08\x02\x00", 3)), false,
       "log Service worker: Cannot parse message"},
      {"no opcode", FakeServiceServer::frame(noOpcode.SerializeAsString()), false,
       "log Service worker: Message doesn't contain op-code"},
      {"reply for no task", FakeServiceServer::frame(unknownTask.SerializeAsString()), false,
       "log Service worker: No task matching client data found"},
      {"notification without handler", FakeServiceServer::frame(notification.SerializeAsString()),
       false, nullptr},
      {"bad magic", "XXXXXXXXXXXX", true,
       "log Service worker: Received message with invalid head magic"},
      {"no type", FakeServiceServer::frame(noType.SerializeAsString()), true,
       "log Service worker: Message doesn't contain type"},
      {"reply without client data", FakeServiceServer::frame(noClientData.SerializeAsString()),
       true, "log Service worker: Response message doesn't contain client data"},
      {"progress for no task", FakeServiceServer::frame(unknownProgress.SerializeAsString()), true,
       "log Service worker: Task with id 12345 not found"},
      {"frame over the limit",
       // One byte more than a receive takes.
       FakeServiceServer::frame(std::string(ServiceSocket::kReceiveCapacity - 7, '\0'),
                                ServiceSocket::kMaxPayload + 1),
       true, "log Service worker: Received message too large:67108865 bytes"},
      {"header over the limit alone", FakeServiceServer::frame("", ServiceSocket::kMaxPayload + 1),
       true, "log Service worker: Received message too large:67108865 bytes"},
      // Handed on at once, without waiting for more bytes; a message without a type.
      {"lone empty frame", FakeServiceServer::frame(""), true,
       "log Service worker: Message doesn't contain type"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // A fatal case leaves the socket closed, so each case starts with a fresh socket, a fresh
    // promise and a fresh accept.
    socket_->disconnect();
    makeSocket();
    connect();
    TaskOutcome outcome;
    const HlmMsg request = sendAndReceive(outcome.makeTask());
    server_.sendRaw(entry.bytes);
    if (entry.endsConnection) {
      // A broken stream fails the pending task with the close error, while the close callback
      // itself reports no error.
      ASSERT_TRUE(outcome.waitForEnd());
      EXPECT_EQ(outcome.errors(),
                (std::vector<std::pair<int, std::string>>{{9013, "Service socket closed"}}));
      EXPECT_EQ(waitForClose(), std::nullopt);
    } else {
      // A dropped frame must leave the connection working: the real reply still reaches the task.
      server_.reply(request);
      ASSERT_TRUE(outcome.waitForEnd());
      EXPECT_EQ(outcome.responses().size(), 1u);
    }
    if (entry.logLine) {
      EXPECT_TRUE(log_.contains(entry.logLine));
    }
  }
}

TEST_F(ServiceSocketTest, NotificationsGoToTheirHandler) {
  std::promise<HlmMsg> received;
  // The handler is set before connect, so a notification arriving right after the accept already
  // has somewhere to go.
  socket_->setOnNotification([&](const HlmMsg& message) { received.set_value(message); });
  connect();
  HlmMsg notification;
  notification.set_type(HLM_MSG_NOTIFICATION);
  notification.set_opcode(HLM_NOTIFY_GEORESTRICTED_CONTENT_TRIGGER);
  // The payload field shows the message is passed on whole, not just that it arrived.
  notification.set_kv_notification_url_params("a=1");
  server_.send(notification);
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(future.get().kv_notification_url_params(), "a=1");
}

TEST_F(ServiceSocketTest, ARemoteCloseFailsEveryTaskAndLaterOnesAtOnce) {
  connect();
  TaskOutcome first("first");
  TaskOutcome second("second");
  sendAndReceive(first.makeTask());
  sendAndReceive(second.makeTask());
  // Both tasks are in flight when the daemon closes its end.
  server_.closeConnection();

  EXPECT_EQ(waitForClose(), std::nullopt);
  const std::vector<std::pair<int, std::string>> closed = {{9013, "Service socket closed"}};
  EXPECT_EQ(first.errors(), closed);
  EXPECT_EQ(second.errors(), closed);
  // Pending tasks fail in the order they were sent.
  EXPECT_EQ(TaskOutcome::failures(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(log_.contains("log Service worker: connection closed from remote side"));

  TaskOutcome later;
  // After the close, send fails the task with a different message; errors are read without
  // waiting, so the failure is recorded by the time send returns.
  socket_->send(later.makeTask(HLM_REQ_GET_VPN_NAME));
  EXPECT_EQ(later.errors(),
            (std::vector<std::pair<int, std::string>>{{9013, "Service disconnected"}}));
  EXPECT_TRUE(log_.contains("log Cannot sent request 31 to service, disconnected"));
}

TEST_F(ServiceSocketTest, DisconnectFailsQueuedTasksFirstAndReturnsWhenAllHaveEnded) {
  connect();
  // The daemon reads nothing, so the first frame stays half written and the second
  // stays queued.
  TaskOutcome inFlight("in flight");
  TaskOutcome queued("queued");
  auto large = inFlight.makeTask(HLM_REQ_GET_LOG);
  // 8 << 20 is 8,388,608 bytes of parameter, more than the connection takes while the daemon reads
  // nothing.
  large->request().mutable_log_request()->add_parameter(std::string(8 << 20, 'p'));
  socket_->send(large);
  // Waiting for this line puts the large task in writing before the small one is queued behind it.
  ASSERT_TRUE(log_.waitFor("info Sending 250 service task"));
  socket_->send(queued.makeTask());

  // disconnect returns only when every task has ended, so the checks below need no wait; the
  // queued task fails before the one being written, and the close callback has already fired.
  socket_->disconnect();
  const std::vector<std::pair<int, std::string>> closed = {{9013, "Service socket closed"}};
  EXPECT_EQ(queued.errors(), closed);
  EXPECT_EQ(inFlight.errors(), closed);
  EXPECT_EQ(TaskOutcome::failures(), (std::vector<std::string>{"queued", "in flight"}));
  EXPECT_EQ(closed_.get_future().wait_for(0s), std::future_status::ready);
}

TEST_F(ServiceSocketTest, ARequestOverTheFrameLimitFailsAloneAndTheNextIsSent) {
  connect();
  TaskOutcome tooLarge;
  TaskOutcome next;
  auto task = tooLarge.makeTask(HLM_REQ_SET_KOACCOUNT);
  // A tickets field of kMaxPayload bytes plus the rest of the request puts the frame over the
  // limit.
  task->request().mutable_koaccount_request()->mutable_account()->mutable_tickets()->assign(
      ServiceSocket::kMaxPayload, 't');
  socket_->send(task);
  socket_->send(next.makeTask());

  // The oversized task fails with its own message without closing the connection: the next request
  // is still received and answered.
  ASSERT_TRUE(tooLarge.waitForEnd());
  EXPECT_EQ(tooLarge.errors(),
            (std::vector<std::pair<int, std::string>>{{9013, "Sent message too large"}}));
  const auto request = server_.receive();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->opcode(), HLM_REQ_PING);
  server_.reply(*request);
  ASSERT_TRUE(next.waitForEnd());
  EXPECT_EQ(next.responses().size(), 1u);
}

// A root made inside `folder`, so that its paths are as long as a test needs.
std::unique_ptr<platform::testing::TemporaryRoot> makeRootInside(const std::string& folder) {
  // TMPDIR names folder only while the root is built, so the root lands inside it.
  const platform::testing::ScopedEnvironment temporaryFolder("TMPDIR", folder);
  return std::make_unique<platform::testing::TemporaryRoot>();
}

// A socket that never opens fails its tasks with the closing reason and reports its
// end, but never its establishment. Paths up to 103 bytes are tried, longer ones are
// refused, whatever the system would take.
TEST(ServiceSocketWithoutDaemonTest, ASocketThatCannotOpenFailsItsTasks) {
  platform::testing::TemporaryDirectory outer;
  // What a root adds to the folder it is made in: a name like the outer one's.
  const std::size_t rootNameLength = std::filesystem::path(outer.path()).filename().string().size();
  const std::size_t socketPathLength = std::string_view(ServiceSocket::kSocketPath).size();
  struct Case {
    const char* name;
    std::size_t pathLength;  // of the socket path; 0: a root in the usual place
    bool tooLong;
  };
  const std::vector<Case> cases = {
      {"no socket file", 0, false},
      {"a path at the limit", ServiceSocket::kMaxPathLength, false},
      {"a path one byte over the limit", ServiceSocket::kMaxPathLength + 1, true},
      {"a path far over the limit", ServiceSocket::kMaxPathLength + 60, true},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    std::unique_ptr<platform::testing::TemporaryRoot> root;
    if (entry.pathLength == 0) {
      root = std::make_unique<platform::testing::TemporaryRoot>();
    } else {
      // The socket path is outer, the padding folder, the root's name and kSocketPath; the 2
      // covers the separators added along the way. With a target of 103, outer 40, name 10 and
      // socket path 30, padding is 103 - 30 - 10 - 2 - 40 = 21.
      const std::size_t padding =
          entry.pathLength - socketPathLength - rootNameLength - 2 - outer.path().size();
      const std::string folder = outer / std::string(padding, 'r');
      std::filesystem::create_directory(folder);
      root = makeRootInside(folder);
    }
    const std::string socketPath = root->resolve(ServiceSocket::kSocketPath);
    // Confirms the padding arithmetic produced exactly the intended length.
    if (entry.pathLength != 0) {
      ASSERT_EQ(socketPath.size(), entry.pathLength);
    }
    // A path the socket tries but finds no file at closes with ENOENT and tasks get that error's
    // description; a path refused as too long closes with no error and tasks get the generic close
    // message.
    const platform::OptionalError expectedError =
        entry.tooLong ? std::nullopt : platform::OptionalError(platform::Error::posix(ENOENT));
    const std::string reason =
        expectedError ? expectedError->fullDescription() : "Service socket closed";
    const std::string logLine = entry.tooLong
                                    ? "log Service worker: path '" + socketPath + "' too long.\n"
                                    : "log Service worker: " + socketPath +
                                          " connect() failed. No such file or directory [2]";

    testing::AgentLogRecorder log;
    auto socket = ServiceSocket::create();
    std::atomic<bool> established = false;
    std::promise<platform::OptionalError> closed;
    socket->setOnConnectionEstablished([&] { established = true; });
    socket->setOnConnectionClosed(
        [&](const platform::OptionalError& error) { closed.set_value(error); });
    TaskOutcome outcome;
    // The task is sent before connect, so it is already queued when the connection attempt fails.
    socket->send(outcome.makeTask());
    socket->connect();

    auto future = closed.get_future();
    ASSERT_EQ(future.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), expectedError);
    EXPECT_FALSE(established);
    EXPECT_EQ(outcome.errors(), (std::vector<std::pair<int, std::string>>{{9013, reason}}));
    EXPECT_TRUE(log.contains(logLine));
  }
}

}  // namespace
}  // namespace quillet
