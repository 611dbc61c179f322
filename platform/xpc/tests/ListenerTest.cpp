// Listeners on local sockets: calls between two processes, whom a listener lets in, and
// a peer that dies or sends too much.
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/runtime/testing/BinaryPropertyListBuilder.h"
#include "platform/runtime/testing/ScopedEnvironment.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "platform/runtime/testing/WaitUntil.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/FrameReader.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/Message.h"
#include "platform/xpc/RefusalLog.h"
#include "platform/xpc/ServiceDirectory.h"
#include "platform/xpc/SocketChannel.h"
#include "platform/xpc/tests/EventLog.h"

namespace platform::xpc {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::waitUntil;

constexpr const char* kService = "com.example.TestService";
constexpr const char* kTestPeer = XPC_TEST_PEER;
constexpr uid_t kNobody = 65534;
constexpr auto kPeerTimeLimit = std::chrono::seconds(30);

std::string thisProgram() { return fs::read_symlink("/proc/self/exe").string(); }

// The bytes of one framed call of "echo", as a peer would send them.
std::string echoFrame() {
  Message message;
  message.method = "echo";
  message.body = "raw";
  message.replyId = 1;
  return FrameReader::frame(Message::encode(message).value());
}

// The bytes of one call of `method` that wants no reply.
std::string oneWayFrame(const std::string& method, PropertyValue body) {
  Message message;
  message.method = method;
  message.body = std::move(body);
  return FrameReader::frame(Message::encode(message).value());
}

// How many bytes sent on `fd` its peer has not read yet.
int unreadByPeer(int fd) {
  int bytes = -1;
  ::ioctl(fd, SIOCOUTQ, &bytes);
  return bytes;
}

// The calls a listener sends to a peer that speaks on a bare socket.
class CallsFromListener {
 public:
  explicit CallsFromListener(int fd) : fd_(fd) {
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  // Reads until a call of `method` came; false when the stream ended or stayed silent
  // for 10 s.
  bool waitFor(std::string_view method) {
    for (;;) {
      while (auto payload = reader_.next(unread_)) {
        const auto message = Message::decode(*payload);
        if (message && message->method == method) return true;
      }
      if (reader_.tooLarge()) return false;
      const ssize_t count = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (count <= 0) return false;
      unread_ = std::string_view(buffer_.data(), static_cast<std::size_t>(count));
    }
  }

 private:
  const int fd_;
  FrameReader reader_{Connection::kMaxMessageSize};
  std::vector<char> buffer_ = std::vector<char>(65536);
  std::string_view unread_;
};

// The process's logger, replaced by a recording one for as long as it lives.
class ScopedRecordingLogger {
 public:
  ScopedRecordingLogger() { Logger::setGlobal(recorder_); }
  ~ScopedRecordingLogger() { Logger::setGlobal(previous_); }
  ScopedRecordingLogger(const ScopedRecordingLogger&) = delete;
  ScopedRecordingLogger& operator=(const ScopedRecordingLogger&) = delete;

  // The lines that contain `text`.
  std::vector<std::string> linesWith(std::string_view text) const {
    std::vector<std::string> found;
    for (const std::string& message : recorder_->messages()) {
      if (message.find(text) != std::string::npos) found.push_back(message);
    }
    return found;
  }

 private:
  const std::shared_ptr<Logger> previous_ = Logger::global();
  const std::shared_ptr<RecordingLogger> recorder_ = std::make_shared<RecordingLogger>();
};

// Reads (each read waiting at most 10 s) until the peer closes `fd`; true when it did,
// whether or not it had read what was sent to it (`error` tells: ECONNRESET when not).
bool closedByPeer(int fd, int* error) {
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count > 0) continue;
    *error = count < 0 ? errno : 0;
    return count == 0 || (count < 0 && errno == ECONNRESET);
  }
}

// Lets in peers that run one program; records every peer it is asked about and what
// happens on the connections it accepted. Each accepted connection is asked for the
// peer's launch arguments, as the agent asks the main application.
class RecordingDelegate : public ListenerDelegate {
 public:
  explicit RecordingDelegate(std::string approved) : approved_(std::move(approved)) {}

  bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) override {
    {
      std::lock_guard lock(mutex_);
      peers_.push_back(connection->peer());
    }
    if (connection->peer().executable != approved_) return false;
    connection->setExportedObject({
        {"echo",
         [this](const PropertyValue& arguments, const Connection::Reply& reply) {
           add("echo " + arguments.description());
           reply(arguments);
         }},
        {"store", [this](const PropertyValue&, const Connection::Reply&) { add("store"); }},
    });
    connection->setInvalidationHandler([this] { add("invalidated"); });
    connection->remoteObjectProxyWithErrorHandler([](const Error&) {})
        .call("processInfoArguments", {},
              [this](PropertyValue value) { add("arguments " + value.description()); });
    connection->resume();
    std::lock_guard lock(mutex_);
    accepted_.push_back(connection);
    return true;
  }

  std::vector<Peer> peers() const {
    std::lock_guard lock(mutex_);
    return peers_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }
  bool waitForEvents(std::size_t count) const {
    return waitUntil([&] { return events().size() >= count; });
  }
  // The connections it accepted, in order.
  std::vector<std::shared_ptr<Connection>> accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  const std::string approved_;
  mutable std::mutex mutex_;
  std::vector<Peer> peers_;
  std::vector<std::string> events_;
  std::vector<std::shared_ptr<Connection>> accepted_;
};

class ListenerTest : public ::testing::Test {
 protected:
  // A listener of kService that asks `delegate`; resumed unless told otherwise.
  std::shared_ptr<Listener> listen(const std::shared_ptr<ListenerDelegate>& delegate,
                                   bool resumed = true) {
    auto listener = Listener::create(kService, queue_);
    EXPECT_TRUE(listener.ok()) << (listener ? "" : listener.error().fullDescription());
    if (!listener) return nullptr;
    listener.value()->setDelegate(delegate);
    if (resumed) listener.value()->resume();
    return listener.take();
  }

  // Runs the test peer with `arguments` and waits for it.
  static ProcessRunner::Result runPeer(const std::vector<std::string>& arguments) {
    return ProcessRunner().run(kTestPeer, arguments, kPeerTimeLimit);
  }

  testing::TemporaryDirectory runtime_;
  testing::ScopedEnvironment runtimeVariable_{"XDG_RUNTIME_DIR", runtime_.path()};
  std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("listener");
  testing::EventLog events_;
};

TEST_F(ListenerTest, ACallAndItsReplyCrossBetweenTwoProcessesBothWays) {
  const auto delegate = std::make_shared<RecordingDelegate>(fs::canonical(kTestPeer));
  const auto listener = listen(delegate);
  ASSERT_TRUE(listener);

  const auto result = runPeer({"call", kService, "hello"});
  EXPECT_TRUE(result.succeeded()) << result.output;
  EXPECT_EQ(result.output, "reply hello\n");

  // The peer answered the listener's own call, and its leaving ended the connection.
  ASSERT_TRUE(delegate->waitForEvents(3));
  const auto events = delegate->events();
  EXPECT_THAT(std::vector<std::string>(events.begin(), events.begin() + 2),
              UnorderedElementsAre("echo hello", R"(arguments ("test-peer", "hello"))"));
  EXPECT_EQ(events.back(), "invalidated");

  ASSERT_EQ(delegate->peers().size(), 1u);
  const Peer peer = delegate->peers().front();
  EXPECT_GT(peer.pid, 0);
  EXPECT_NE(peer.pid, ::getpid());
  EXPECT_EQ(peer.uid, ::geteuid());
  EXPECT_EQ(peer.executable, fs::canonical(kTestPeer));
}

TEST_F(ListenerTest, APeerRunningAProgramTheDelegateDoesNotApproveIsRefused) {
  const auto delegate = std::make_shared<RecordingDelegate>(thisProgram());
  const auto listener = listen(delegate);
  ASSERT_TRUE(listener);

  // The peer's waiting call fails as the connection goes away under it.
  const auto result = runPeer({"call", kService, "hello"});
  EXPECT_TRUE(result.succeeded()) << result.output;
  EXPECT_EQ(result.output, "error " + std::to_string(Connection::kInterruptedCode) + "\n");

  ASSERT_EQ(delegate->peers().size(), 1u);
  EXPECT_EQ(delegate->peers().front().executable, fs::canonical(kTestPeer));
  EXPECT_THAT(delegate->events(), IsEmpty());
}

TEST_F(ListenerTest, ARefusedPeerIsClosedWithWhatItSentUnread) {
  const auto delegate = std::make_shared<RecordingDelegate>("/nowhere/approved");
  const auto listener = listen(delegate, /*resumed=*/false);
  ASSERT_TRUE(listener);
  // The call is in the socket before the listener looks at the peer.
  auto socket = connectLocalSocket(listener->socketPath(), SocketType::stream);
  ASSERT_TRUE(socket.ok());
  ASSERT_FALSE(sendAll(socket.value().get(), echoFrame()));
  listener->resume();

  // The system resets a connection closed with bytes still unread in it.
  int error = 0;
  EXPECT_TRUE(closedByPeer(socket.value().get(), &error));
  EXPECT_EQ(error, ECONNRESET);
  ASSERT_EQ(delegate->peers().size(), 1u);
  EXPECT_EQ(delegate->peers().front().pid, ::getpid());
  EXPECT_EQ(delegate->peers().front().executable, thisProgram());
  EXPECT_THAT(delegate->events(), IsEmpty());
}

TEST_F(ListenerTest, APeerOfAnotherUserIsRefusedWhateverItRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to switch users";
  // The delegate would approve the program, which the child runs too.
  const auto delegate = std::make_shared<RecordingDelegate>(thisProgram());
  const auto listener = listen(delegate);
  ASSERT_TRUE(listener);
  // Only the folders' modes keep other users away; opened here, the peer check is what
  // stands.
  const std::string folder = ServiceDirectory::folder().value();
  ASSERT_EQ(::chmod(runtime_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(listener->socketPath().c_str(), 0666), 0);

  const std::string frame = echoFrame();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(100);
    }
    auto socket = connectLocalSocket(listener->socketPath(), SocketType::stream);
    if (!socket) ::_exit(101);
    // The listener may have closed the connection before this is sent.
    static_cast<void>(sendAll(socket.value().get(), frame));
    int error = 0;
    ::_exit(closedByPeer(socket.value().get(), &error) ? 0 : 103);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  queue_->sync([] {});
  EXPECT_THAT(delegate->peers(), IsEmpty());
  EXPECT_THAT(delegate->events(), IsEmpty());
}

TEST_F(ListenerTest, APeerThatDiesDuringACallFailsTheCallAndInterruptsTheConnection) {
  auto peer = std::async(std::launch::async, [] {
    return runPeer({"serve", kService, thisProgram()});
  });
  std::shared_ptr<Connection> connection;
  ASSERT_TRUE(waitUntil([&] {
    auto connected = Connection::connectToService(kService, queue_);
    if (connected) connection = connected.take();
    return connection != nullptr;
  }));

  connection->setInterruptionHandler([this] { events_.add("interrupted"); });
  connection->resume();
  const RemoteProxy proxy = connection->remoteObjectProxyWithErrorHandler(
      [this](const Error& error) { events_.add("error " + std::to_string(error.code)); });

  proxy.call("pid", {}, [this](PropertyValue value) {
    events_.add("pid " + std::to_string(value.asInteger().value_or(0)));
  });
  ASSERT_TRUE(events_.waitForCount(1));
  EXPECT_THAT(events_.all(), ElementsAre("pid " + std::to_string(connection->processIdentifier())));

  proxy.call("exitWithoutReply", {}, [this](PropertyValue) { events_.add("reply"); });
  ASSERT_TRUE(events_.waitForCount(3));
  EXPECT_THAT(events_.after(1),
              ElementsAre("error " + std::to_string(Connection::kInterruptedCode), "interrupted"));
  EXPECT_TRUE(peer.get().succeeded());

  connection->invalidate();
  queue_->sync([] {});
}

TEST_F(ListenerTest, APeerAnnouncingAnOversizeMessageIsCutOffBeforeItIsRead) {
  const auto delegate = std::make_shared<RecordingDelegate>(thisProgram());
  const auto listener = listen(delegate);
  ASSERT_TRUE(listener);
  auto socket = connectLocalSocket(listener->socketPath(), SocketType::stream);
  ASSERT_TRUE(socket.ok());

  static_assert(Connection::kMaxMessageSize == 0x800000);
  const std::string header{'\x00', '\x80', '\x00', '\x01'};
  ASSERT_FALSE(sendAll(socket.value().get(), header + echoFrame()));

  int error = 0;
  EXPECT_TRUE(closedByPeer(socket.value().get(), &error));
  ASSERT_TRUE(delegate->waitForEvents(1));
  queue_->sync([] {});
  EXPECT_THAT(delegate->events(), ElementsAre("invalidated"));
}

TEST_F(ListenerTest, AMessageThatNestsOrExpandsEndsOnlyItsConnection) {
  const auto delegate = std::make_shared<RecordingDelegate>(thisProgram());
  const auto listener = listen(delegate);
  ASSERT_TRUE(listener);
  using testing::BinaryPropertyListBuilder;
  const std::string payloads[] = {
      // Just under the size limit; read by following it down, it ends the process for
      // want of stack.
      BinaryPropertyListBuilder::nestedArrays(1'150'000),
      // 155 bytes that expand to 10^8 objects.
      BinaryPropertyListBuilder::sharedReferenceBomb(7, 14),
  };
  std::size_t ended = 0;
  for (const std::string& payload : payloads) {
    ASSERT_LE(payload.size(), Connection::kMaxMessageSize);
    auto socket = connectLocalSocket(listener->socketPath(), SocketType::stream);
    ASSERT_TRUE(socket.ok());
    ASSERT_FALSE(sendAll(socket.value().get(), FrameReader::frame(payload)));
    int error = 0;
    EXPECT_TRUE(closedByPeer(socket.value().get(), &error));
    ASSERT_TRUE(waitUntil([&] { return delegate->count("invalidated") > ended; }));
    ++ended;
  }

  // The listener goes on serving.
  auto socket = connectLocalSocket(listener->socketPath(), SocketType::stream);
  ASSERT_TRUE(socket.ok());
  ASSERT_FALSE(sendAll(socket.value().get(), echoFrame()));
  EXPECT_TRUE(waitUntil([&] { return delegate->count("echo raw") == 1; }));
  // The delegate hears the end before it goes.
  socket.value().reset();
  EXPECT_TRUE(waitUntil([&] { return delegate->count("invalidated") == ended + 1; }));
}

TEST_F(ListenerTest, ConnectionsBeyondTheLimitAreClosedUnreadUntilOneEnds) {
  const auto delegate = std::make_shared<RecordingDelegate>(thisProgram());
  const auto listener = listen(delegate);
  ASSERT_TRUE(listener);
  std::vector<UniqueFd> open;
  for (std::size_t i = 0; i < Listener::kMaxConnections; ++i) {
    auto socket = connectLocalSocket(listener->socketPath(), SocketType::stream);
    ASSERT_TRUE(socket.ok());
    open.push_back(socket.take());
  }
  ASSERT_TRUE(waitUntil([&] { return delegate->peers().size() == Listener::kMaxConnections; }));

  auto extra = connectLocalSocket(listener->socketPath(), SocketType::stream);
  ASSERT_TRUE(extra.ok());
  // The listener may have closed the connection before this is sent.
  static_cast<void>(sendAll(extra.value().get(), echoFrame()));
  int error = 0;
  EXPECT_TRUE(closedByPeer(extra.value().get(), &error));
  EXPECT_EQ(delegate->peers().size(), Listener::kMaxConnections);

  // Once a connection has ended, its place is free again.
  open.pop_back();
  ASSERT_TRUE(waitUntil([&] { return delegate->count("invalidated") == 1; }));
  auto next = connectLocalSocket(listener->socketPath(), SocketType::stream);
  ASSERT_TRUE(next.ok());
  ASSERT_FALSE(sendAll(next.value().get(), echoFrame()));
  EXPECT_TRUE(waitUntil([&] { return delegate->count("echo raw") == 1; }));
  // The delegate hears every end before it goes.
  open.clear();
  next.value().reset();
  EXPECT_TRUE(
      waitUntil([&] { return delegate->count("invalidated") == Listener::kMaxConnections + 1; }));
}

TEST_F(ListenerTest, PeersWaitingForTheDelegateNeverGetAnApprovedPeerRefused) {
  const ScopedRecordingLogger log;
  const auto clock = std::make_shared<VirtualClock>();
  const auto queue = DispatchQueue::create("listener", clock);
  const auto delegate = std::make_shared<RecordingDelegate>(fs::canonical(kTestPeer));
  auto listener = Listener::create(kService, queue);
  ASSERT_TRUE(listener.ok());
  listener.value()->setDelegate(delegate);
  listener.value()->resume();

  // A program the delegate refuses connects more often than every connection limit
  // allows while no decision is made.
  queue->suspend();
  const std::size_t refused = Listener::kMaxConnections + 2 * Listener::kMaxUndecidedConnections;
  std::vector<UniqueFd> undecided;
  for (std::size_t i = 0; i < refused; ++i) {
    auto socket = connectLocalSocket(listener.value()->socketPath(), SocketType::stream);
    ASSERT_TRUE(socket.ok());
    undecided.push_back(socket.take());
  }
  const std::string ready = runtime_.path() + "/peer-connected";
  auto peer = std::async(std::launch::async, [&] {
    return runPeer({"call", kService, "approved", ready});
  });
  ASSERT_TRUE(waitUntil([&] { return fs::exists(ready); }));
  queue->resume();

  const auto result = peer.get();
  EXPECT_TRUE(result.succeeded()) << result.output;
  EXPECT_EQ(result.output, "reply approved\n");
  ASSERT_TRUE(waitUntil([&] { return delegate->peers().size() == refused + 1; }));
  // The delegate hears the peer leave before it goes.
  ASSERT_TRUE(waitUntil([&] { return delegate->count("invalidated") == 1; }));

  // One line tells of the first refusal, and one of the others once the interval ends.
  queue->sync([] {});
  EXPECT_EQ(log.linesWith("refused").size(), 1u);
  clock->advance(RefusalLog::kInterval);
  EXPECT_THAT(log.linesWith("refused"),
              ElementsAre(::testing::HasSubstr("refused pid"),
                          ::testing::HasSubstr(std::to_string(refused - 1) + " more")));
  listener.value()->invalidate();
  queue->sync([] {});
}

TEST_F(ListenerTest, APeerFloodingLargeMessagesIsReadOnlyAsFastAsTheyAreHandled) {
  const auto delegate = std::make_shared<RecordingDelegate>(thisProgram());
  const auto listener = listen(delegate);
  ASSERT_TRUE(listener);
  auto flooder = connectLocalSocket(listener->socketPath(), SocketType::stream);
  ASSERT_TRUE(flooder.ok());
  ASSERT_TRUE(waitUntil([&] { return delegate->accepted().size() == 1; }));
  auto other = connectLocalSocket(listener->socketPath(), SocketType::stream);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(waitUntil([&] { return delegate->accepted().size() == 2; }));
  const auto flooderEnd = delegate->accepted()[0];
  const auto otherEnd = delegate->accepted()[1];
  CallsFromListener toFlooder(flooder.value().get());
  CallsFromListener toOther(other.value().get());

  // Nothing is handled while the flood is sent.
  queue_->suspend();
  constexpr std::size_t kMessages = 3 * Connection::kMaxUnhandledMessages;
  constexpr std::size_t kMegabyte = 1024 * 1024;
  const std::string frame = oneWayFrame("store", PropertyValue::Data(kMegabyte, 0x5A));
  std::atomic<std::size_t> written{0};
  std::thread writer([&] {
    for (std::size_t i = 0; i < kMessages; ++i) {
      if (sendAll(flooder.value().get(), frame)) return;
      ++written;
    }
  });
  // Every call the listener sends goes out after what it had read by then was handed
  // on: enough of them to read the whole flood, had the listener gone on reading.
  const std::size_t readsOfTheFlood = kMessages * frame.size() / SocketChannel::kReceiveCapacity;
  for (std::size_t i = 0; i <= readsOfTheFlood && written < kMessages; ++i) {
    flooderEnd->remoteObjectProxyWithErrorHandler({}).call("ping", {});
    ASSERT_TRUE(toFlooder.waitFor("ping"));
  }
  // The sender is held back with a few messages taken: the listener holds no more.
  EXPECT_LE(written, Connection::kMaxUnhandledMessages + 1);

  // The other connection's call is read while the flood waits.
  ASSERT_FALSE(sendAll(other.value().get(), echoFrame()));
  ASSERT_TRUE(waitUntil([&] { return unreadByPeer(other.value().get()) == 0; }));
  otherEnd->remoteObjectProxyWithErrorHandler({}).call("ping", {});
  ASSERT_TRUE(toOther.waitFor("ping"));

  // It comes after the few flood messages taken before it; the rest follows.
  queue_->resume();
  ASSERT_TRUE(waitUntil([&] { return delegate->count("store") == kMessages; }));
  writer.join();
  EXPECT_EQ(written, kMessages);
  const auto events = delegate->events();
  const auto echo = std::find(events.begin(), events.end(), "echo raw");
  ASSERT_NE(echo, events.end());
  EXPECT_LE(static_cast<std::size_t>(std::count(events.begin(), echo, "store")),
            Connection::kMaxUnhandledMessages);
  // The delegate hears both ends before it goes.
  flooder.value().reset();
  other.value().reset();
  EXPECT_TRUE(waitUntil([&] { return delegate->count("invalidated") == 2; }));
}

TEST_F(ListenerTest, PeersWithLargeCallsWaitingDelayAnotherPeersCallByOneCallEach) {
  const auto delegate = std::make_shared<RecordingDelegate>(thisProgram());
  const auto listener = listen(delegate);
  ASSERT_TRUE(listener);
  constexpr std::size_t kBusyPeers = 8;
  std::vector<UniqueFd> peers;
  for (std::size_t i = 0; i <= kBusyPeers; ++i) {
    auto peer = connectLocalSocket(listener->socketPath(), SocketType::stream);
    ASSERT_TRUE(peer.ok());
    peers.push_back(peer.take());
    ASSERT_TRUE(waitUntil([&] { return delegate->accepted().size() == i + 1; }));
  }
  const int smallCaller = peers.back().get();

  // A call that takes a while to decode: many small objects rather than many bytes.
  PropertyValue::Array items;
  for (int i = 0; i < 10'000; ++i) items.emplace_back("item " + std::to_string(i));
  const std::string large = oneWayFrame("store", std::move(items));

  // Every busy peer has as many large calls waiting as a connection may, then the
  // other peer's small call comes.
  queue_->suspend();
  const auto allHandedOn = [&](std::size_t peer) {
    CallsFromListener calls(peers[peer].get());
    if (!waitUntil([&] { return unreadByPeer(peers[peer].get()) == 0; })) return false;
    // Sent by the connection's thread once what it read was handed on.
    delegate->accepted()[peer]->remoteObjectProxyWithErrorHandler({}).call("ping", {});
    return calls.waitFor("ping");
  };
  for (std::size_t peer = 0; peer < kBusyPeers; ++peer) {
    for (std::size_t call = 0; call < Connection::kMaxUnhandledMessages; ++call) {
      ASSERT_FALSE(sendAll(peers[peer].get(), large));
    }
    ASSERT_TRUE(allHandedOn(peer));
  }
  ASSERT_FALSE(sendAll(smallCaller, echoFrame()));
  ASSERT_TRUE(allHandedOn(kBusyPeers));

  queue_->resume();
  ASSERT_TRUE(waitUntil([&] { return delegate->count("echo raw") == 1; }, std::chrono::minutes(2)));
  // One large call of each busy peer at most went first, not all of the 32 waiting.
  const auto events = delegate->events();
  const auto echo = std::find(events.begin(), events.end(), "echo raw");
  EXPECT_LE(static_cast<std::size_t>(std::count(events.begin(), echo, "store")), kBusyPeers);

  const std::size_t calls = kBusyPeers * Connection::kMaxUnhandledMessages;
  EXPECT_TRUE(
      waitUntil([&] { return delegate->count("store") == calls; }, std::chrono::minutes(2)));
  peers.clear();
  EXPECT_TRUE(waitUntil([&] { return delegate->count("invalidated") == kBusyPeers + 1; }));
}

TEST_F(ListenerTest, APeerThatReadsNothingHasItsConnectionEndedOnceTooMuchWaitsForIt) {
  // A service that accepts nothing: what is sent to it stays queued with the sender.
  const std::string path = ServiceDirectory::socketPath(kService).value();
  const auto silent = bindLocalSocket(path, SocketType::stream, 0600);
  ASSERT_TRUE(silent.ok());
  auto connection = Connection::connectToService(kService, queue_);
  ASSERT_TRUE(connection.ok());
  connection.value()->setInterruptionHandler([this] { events_.add("interrupted"); });
  connection.value()->resume();
  const RemoteProxy proxy =
      connection.value()->remoteObjectProxyWithErrorHandler([this](const Error& error) {
        const long cause = error.underlying ? error.underlying->code : 0;
        events_.add("error " + std::to_string(error.code) + " " + std::to_string(cause));
      });

  // Twice what may wait, in calls of half a megabyte.
  const PropertyValue halfMegabyte = PropertyValue::Data(512 * 1024, 0x5A);
  const std::size_t calls = 2 * Connection::kMaxQueuedBytes / (512 * 1024);
  for (std::size_t i = 0; i < calls; ++i) proxy.call("store", halfMegabyte, [](PropertyValue) {});
  ASSERT_TRUE(waitUntil([&] {
    const auto events = events_.all();
    return std::find(events.begin(), events.end(), "interrupted") != events.end();
  }));
  const auto events = events_.all();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "error " + std::to_string(Connection::kInterruptedCode) + " " +
                          std::to_string(ENOBUFS)),
            events.end());
  connection.value()->invalidate();
  queue_->sync([] {});
}

TEST_F(ListenerTest, AServiceNameBelongsToOneLiveListenerAndIsFreedWithIt) {
  const auto delegate = std::make_shared<RecordingDelegate>(thisProgram());
  auto first = listen(delegate);
  ASSERT_TRUE(first);
  const std::string path = first->socketPath();

  const auto second = Listener::create(kService, queue_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, EADDRINUSE);

  first.reset();
  EXPECT_FALSE(fs::exists(path));
  const auto nobodyThere = Connection::connectToService(kService, queue_);
  ASSERT_FALSE(nobodyThere.ok());
  EXPECT_EQ(nobodyThere.error().code, ENOENT);

  // A socket whose listener ended without removing it is taken over.
  ASSERT_TRUE(bindLocalSocket(path, SocketType::stream, 0600).ok());
  ASSERT_TRUE(fs::exists(path));
  EXPECT_TRUE(listen(delegate));
}

}  // namespace
}  // namespace platform::xpc
