/*
 * Runs one connection to the daemon's local stream socket on a dispatch-queue worker. connect()
 * starts the worker, which opens a non-blocking socket and then polls the wake-up pipe and the
 * socket, writing one framed request at a time and decoding the frames that come back. send() may
 * be called from any thread: it appends to tasksToSend_ under mutex_ and wakes the pipe, and the
 * worker moves each task into tasksToProcess_ as it frames it, then matches responses to tasks by
 * the id carried in client_data. When the loop ends, endConnection fails every queued and
 * in-flight task, runs the closed block, and sets ended_ so that a waiting disconnect() returns;
 * any send after that fails at once.
 */
#include "quillet/channel/ServiceSocket.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/serviceframe/FrameDecoder.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/Paths.h"
#include "quillet/core/AgentLog.h"

namespace quillet {
namespace {

using common::ServiceFrame;
constexpr std::size_t kHeaderSize = ServiceFrame::kHeaderSize;

// EINTR counts here too, so an interrupted read or write just waits for the next poll.
bool wouldBlock(const platform::Error& error) {
  return error.code == EAGAIN || error.code == EWOULDBLOCK || error.code == EINTR;
}

int errorNumber(const platform::Error& error) { return static_cast<int>(error.code); }

}  // namespace

// What only the worker touches while the connection lives.
struct ServiceSocket::WorkerState {
  platform::UniqueFd socket;
  // Where each receive lands before the decoder takes its bytes.
  std::vector<char> receiveBuffer;
  // The decoder refuses frames announcing more than kMaxPayload bytes, which receive() turns into
  // the end of the connection.
  common::FrameDecoder decoder{kMaxPayload};
  // The frame being written (empty when none) and the offset of its next byte.
  std::vector<std::uint8_t> frame;
  std::size_t frameOffset = 0;
};

// Returns nothing when the wake-up pipe cannot be made, so the caller gets no socket at all. The
// constructor is private, so the shared_ptr is built from new.
std::shared_ptr<ServiceSocket> ServiceSocket::create() {
  auto wakeup = platform::WakeupPipe::create();
  if (!wakeup) {
    const int error = errorNumber(wakeup.error());
    AgentLog("Service worker: pipe() failed. %s [%d]", platform::errnoText(error).c_str(), error);
    return nullptr;
  }
  return std::shared_ptr<ServiceSocket>(
      new ServiceSocket(platform::paths::resolve(kSocketPath), wakeup.take()));
}

ServiceSocket::ServiceSocket(std::string socketPath, platform::WakeupPipe wakeup)
    : socketPath_(std::move(socketPath)),
      queue_(platform::DispatchQueue::create(kQueueLabel)),
      wakeup_(std::move(wakeup)) {}

ServiceSocket::~ServiceSocket() = default;

// started_ is set before the worker is queued, so a disconnect() that follows knows it has a
// worker to wait for.
void ServiceSocket::connect() {
  started_ = true;
  // The worker keeps the socket alive until it has ended.
  queue_->async([self = shared_from_this()] { self->worker(); });
}

// The task is queued only while tasksToSend_ exists, which lasts until endConnection resets it.
// Otherwise the error callback runs on the caller's thread, outside the lock.
void ServiceSocket::send(TaskPointer task) {
  {
    std::lock_guard lock(mutex_);
    if (tasksToSend_) {
      AgentLogInfo("Adding %d service task", static_cast<int>(task->request().opcode()));
      tasksToSend_->push_back(task);
      wakeup_.wake();
      return;
    }
  }
  if (task->onError()) {
    AgentLog("Cannot sent request %d to service, disconnected",
             static_cast<int>(task->request().opcode()));
    task->onError()(kFailureCode, kDisconnectedReason);
  }
}

// The wait is skipped when no worker was started, and when called on the worker's own queue, where
// the worker could never reach ended_ while this call blocks it.
void ServiceSocket::disconnect() {
  stopRequested_ = true;
  wakeup_.wake();
  if (!started_ || queue_->isCurrent()) return;
  std::unique_lock lock(endMutex_);
  endChanged_.wait(lock, [this] { return ended_; });
}

// A wake for a new task also lands here; it only empties the pipe, so the loop goes on unless a
// stop was asked for.
bool ServiceSocket::drainPipe() const {
  wakeup_.drain();
  return stopRequested_;
}

platform::Result<platform::UniqueFd> ServiceSocket::openServiceSocket() const {
  // A connection still in progress counts as a failure: the daemon accepts at once.
  auto socket = platform::connectLocalSocket(socketPath_, platform::SocketType::stream,
                                             /*nonBlocking=*/true);
  if (socket) return socket;
  const int number = errorNumber(socket.error());
  if (platform::failedCall(socket.error()) == "socket") {
    AgentLog("Service worker: socket() failed. %s [%d]", platform::errnoText(number).c_str(),
             number);
  } else {
    AgentLog("Service worker: %s connect() failed. %s [%d]", socketPath_.c_str(),
             platform::errnoText(number).c_str(), number);
  }
  // The closing reason names the error number and the system's text, not the call.
  return platform::Error::posix(number);
}

// WorkerState lives only inside the inner block. An Ending without an error, such as a path that
// is too long or a remote close, ends the connection with nullopt.
void ServiceSocket::worker() {
  std::optional<Ending> ending;
  {
    WorkerState state;
    ending = runLoop(state);
  }  // closes the socket and releases the buffers before the tasks hear of the end
  endConnection(ending ? ending->error : std::nullopt);
}

std::optional<ServiceSocket::Ending> ServiceSocket::runLoop(WorkerState& state) {
  state.receiveBuffer.resize(kReceiveCapacity);
  if (socketPath_.size() > kMaxPathLength) {
    AgentLog("Service worker: path '%s' too long.\n", socketPath_.c_str());
    return Ending{};
  }
  auto socket = openServiceSocket();
  if (!socket) return Ending{socket.error()};
  state.socket = socket.take();
  // Runs on the worker's thread, and only once the socket has connected.
  if (onConnectionEstablished_) onConnectionEstablished_();

  for (;;) {
    // A new task is framed only after the previous frame is fully written, so at most one frame is
    // ever partly sent.
    if (state.frame.empty()) dequeueNextTask(state);
    const bool writing = !state.frame.empty();

    // POLLOUT is asked for only while a frame is pending, so an idle, writable socket does not
    // wake poll over and over.
    std::array<pollfd, 2> watched{{
        {wakeup_.readFd(), POLLIN, 0},
        {state.socket.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
    }};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN) continue;
      AgentLog("Service worker: select() failed [%d]", error);
      return Ending{platform::Error::posix(error)};
    }

    // A readable pipe ends the loop only when a stop was requested; otherwise the socket's events
    // are still handled in this pass.
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) && drainPipe()) return Ending{};
    const short socketEvents = watched[1].revents;
    if (socketEvents & (POLLIN | POLLHUP | POLLERR)) {
      if (auto ending = receive(state)) return ending;
    }
    // POLLERR also leads to a write, so that the failing send reports the socket's error.
    if (writing && (socketEvents & (POLLOUT | POLLERR))) {
      if (auto ending = writePending(state)) return ending;
    }
  }
}

void ServiceSocket::dequeueNextTask(WorkerState& state) {
  // A task that cannot be framed fails alone; the next one is tried in the same pass,
  // since its wake-up byte may already have been read.
  for (;;) {
    TaskPointer task;
    {
      std::lock_guard lock(mutex_);
      if (!tasksToSend_ || tasksToSend_->empty()) return;
      task = std::move(tasksToSend_->front());
      tasksToSend_->pop_front();
      tasksToProcess_.push_back(task);
    }
    if (frameTask(task, state)) return;
  }
}

bool ServiceSocket::frameTask(const TaskPointer& task, WorkerState& state) {
  // The task's address serves as its id; it stays unique while tasksToProcess_ holds the task.
  task->setTaskId(reinterpret_cast<std::uintptr_t>(task.get()));
  HlmMsg& request = task->request();
  if (!request.has_type()) request.set_type(HLM_MSG_REQUEST);
  request.set_client_data(task->taskId());

  // ByteSizeLong caches the sizes that SerializeWithCachedSizesToArray relies on, so the request
  // must not change between these two calls.
  const std::size_t size = request.ByteSizeLong();
  if (size > kMaxPayload) {
    AgentLog("Service worker: Sent message too large:%u bytes", static_cast<unsigned>(size));
    {
      std::lock_guard lock(mutex_);
      // Taken out of tasksToProcess_ so that endConnection will not fail this task a second time.
      std::erase(tasksToProcess_, task);
    }
    if (task->onError()) task->onError()(kFailureCode, kTooLargeReason);
    return false;
  }
  state.frame.resize(kHeaderSize + size);
  // For a 100-byte request, the frame is kHeaderSize + 100 bytes: the header first, then the
  // serialized message.
  const auto header = ServiceFrame::header(static_cast<std::uint32_t>(size));
  std::copy(header.begin(), header.end(), state.frame.begin());
  request.SerializeWithCachedSizesToArray(state.frame.data() + kHeaderSize);
  state.frameOffset = 0;
  AgentLogInfo("Sending %d service task", static_cast<int>(request.opcode()));
  return true;
}

// Partial writes advance frameOffset. For a 120-byte frame where 80 bytes are sent, the offset
// becomes 80 and the next POLLOUT sends the other 40.
std::optional<ServiceSocket::Ending> ServiceSocket::writePending(WorkerState& state) const {
  const auto sent = platform::sendSome(state.socket.get(), state.frame.data() + state.frameOffset,
                                       state.frame.size() - state.frameOffset);
  if (!sent) {
    if (wouldBlock(sent.error())) return std::nullopt;
    const int error = errorNumber(sent.error());
    AgentLog("Service worker: write failed [%d]", error);
    return Ending{platform::Error::posix(error)};
  }
  state.frameOffset += sent.value();
  if (state.frameOffset == state.frame.size()) {
    // An empty frame is what tells runLoop to dequeue the next task; shrinking also frees the
    // frame's memory between requests.
    state.frame.clear();
    state.frame.shrink_to_fit();
    state.frameOffset = 0;
  }
  return std::nullopt;
}

std::optional<ServiceSocket::Ending> ServiceSocket::receive(WorkerState& state) {
  std::vector<char>& buffer = state.receiveBuffer;
  const auto received = platform::readSome(state.socket.get(), buffer.data(), buffer.size());
  if (!received) {
    if (wouldBlock(received.error())) return std::nullopt;
    const int error = errorNumber(received.error());
    AgentLog("Service worker: read failed [%d]", error);
    return Ending{platform::Error::posix(error)};
  }
  // A zero-byte read means the daemon closed its end, which ends the connection without an error.
  if (received.value() == 0) {
    AgentLog("Service worker: connection closed from remote side");
    return Ending{};
  }

  // Payloads after one that made the stream unusable are not looked at.
  bool corrupted = false;
  // Each complete payload goes to processMsg as the bytes arrive; a false result marks the stream
  // as unusable.
  const auto status = state.decoder.feed(std::string_view(buffer.data(), received.value()),
                                         [&](const std::string& payload) {
                                           if (!corrupted) corrupted = !processMsg(payload);
                                         });
  // badMagic falls through to the corrupted-message log and ending; tooLarge ends the connection
  // with its own log.
  if (!corrupted) {
    switch (status) {
      case common::FrameDecoder::Status::needMore:
      case common::FrameDecoder::Status::payloadReady:
        return std::nullopt;
      case common::FrameDecoder::Status::badMagic:
        AgentLog("Service worker: Received message with invalid head magic");
        break;
      case common::FrameDecoder::Status::tooLarge:
        AgentLog("Service worker: Received message too large:%u bytes",
                 state.decoder.announcedLength());
        return Ending{};
    }
  }
  AgentLog("Service worker: message is corrupted");
  return Ending{};
}

// The caller must hold mutex_. The search is linear over the in-flight tasks.
ServiceSocket::TaskPointer ServiceSocket::taskWithIdLocked(std::uint64_t taskId) const {
  const auto found =
      std::find_if(tasksToProcess_.begin(), tasksToProcess_.end(),
                   [&](const TaskPointer& task) { return task->taskId() == taskId; });
  if (found != tasksToProcess_.end()) return *found;
  AgentLog("Service worker: Task with id %llu not found", static_cast<unsigned long long>(taskId));
  return nullptr;
}

// Returns false only when the stream can no longer be trusted. A payload that fails to parse, or
// has no opcode, is skipped alone and the connection stays open.
bool ServiceSocket::processMsg(std::string_view payload) {
  HlmMsg message;
  if (!message.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    AgentLog("Service worker: Cannot parse message");
    return true;
  }
  if (!message.has_type()) {
    AgentLog("Service worker: Message doesn't contain type");
    return false;
  }
  if (!message.has_opcode()) {
    AgentLog("Service worker: Message doesn't contain op-code");
    return true;
  }
  if (message.has_error()) AgentLog("Service worker error:%s", message.error().c_str());
  const int opcode = static_cast<int>(message.opcode());

  switch (message.type()) {
    case HLM_MSG_NOTIFICATION:
      if (onNotification_) onNotification_(message);
      return true;

    case HLM_MSG_RESPONSE: {
      if (!message.has_client_data()) {
        AgentLog("Service worker: Response message doesn't contain client data");
        return false;
      }
      AgentLogInfo("Processing %d service task response", opcode);
      TaskPointer task;
      {
        std::lock_guard lock(mutex_);
        task = taskWithIdLocked(message.client_data());
        // Taken out before its callbacks run, so endConnection cannot also fail a task that
        // already has its response.
        if (task) std::erase(tasksToProcess_, task);
      }
      if (!task) {
        AgentLog("Service worker: No task matching client data found");
        return true;
      }
      if (message.has_error()) {
        if (task->onError()) {
          // A response that carries error text but no error code is reported with code 0.
          task->onError()(message.has_error_code() ? message.error_code() : 0, message.error());
        }
        AgentLogInfo("Processed %d service task response, error: %s", opcode,
                     message.error().c_str());
      } else {
        if (task->onResponse()) task->onResponse()(*task, message);
        AgentLogInfo("Processed %d service task response", opcode);
      }
      return true;
    }

    // Unlike a response, progress leaves the task in flight, and an unknown id here ends the
    // connection.
    case HLM_MSG_PROGRESS: {
      if (!message.has_client_data()) {
        AgentLog("Service worker: Progress message doesn't contain client data");
        return false;
      }
      TaskPointer task;
      {
        std::lock_guard lock(mutex_);
        task = taskWithIdLocked(message.client_data());
      }
      if (!task) return false;
      if (task->onProgress()) task->onProgress()(*task, message);
      return true;
    }

    default:
      AgentLog("Service worker: Received message with invalid type:%d",
               static_cast<int>(message.type()));
      return false;
  }
}

void ServiceSocket::endConnection(const platform::OptionalError& error) {
  std::deque<TaskPointer> queued;
  std::deque<TaskPointer> inFlight;
  {
    std::lock_guard lock(mutex_);
    // Queued tasks are taken out and tasksToSend_ is reset under the lock, so any later send()
    // fails at once instead of queuing.
    queued = std::move(*tasksToSend_);
    tasksToSend_.reset();
    inFlight = tasksToProcess_;
  }
  // With no error, every pending task gets kClosedReason; otherwise it gets the error's full
  // description.
  const std::string reason = error ? error->fullDescription() : kClosedReason;
  for (const auto* tasks : {&queued, &inFlight}) {
    for (const TaskPointer& task : *tasks) {
      if (task->onError()) task->onError()(kFailureCode, reason);
    }
  }

  // The closed block is moved out and cleared before it runs, and the other callbacks are cleared
  // after it, so none of them fires after the end.
  const ClosedBlock closed = std::move(onConnectionClosed_);
  onConnectionClosed_ = nullptr;
  if (closed) closed(error);
  onNotification_ = nullptr;
  onConnectionEstablished_ = nullptr;

  {
    // ended_ is set under endMutex_ so that disconnect's wait sees it, and the notify comes after
    // the lock is released.
    std::lock_guard lock(endMutex_);
    ended_ = true;
  }
  endChanged_.notify_all();
}

}  // namespace quillet
