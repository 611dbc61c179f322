#include "ServiceSocket.h"

#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/AgentLog.h"
#include "runtime/Paths.h"

namespace quillet {
namespace {

using common::ServiceFrame;
constexpr std::size_t kHeaderSize = ServiceFrame::kHeaderSize;
constexpr char kWakeUpByte = 'w';
constexpr char kStopByte = 'i';

bool wouldBlock(int errorNumber) {
  return errorNumber == EAGAIN || errorNumber == EWOULDBLOCK || errorNumber == EINTR;
}

}  // namespace

// What only the worker touches while the connection lives.
struct ServiceSocket::WorkerState {
  platform::UniqueFd socket;
  // Its size is the receive capacity; the first `held` bytes are unconsumed input.
  std::vector<std::uint8_t> receiveBuffer;
  std::size_t held = 0;
  // The frame being written (empty when none) and the offset of its next byte.
  std::vector<std::uint8_t> frame;
  std::size_t frameOffset = 0;
};

std::shared_ptr<ServiceSocket> ServiceSocket::create() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    AgentLog("Service worker: pipe() failed. %s [%d]", platform::errnoText(error).c_str(), error);
    return nullptr;
  }
  platform::UniqueFd readEnd(ends[0]);
  platform::UniqueFd writeEnd(ends[1]);
  // Wake-ups never block the sender: a full channel already wakes the worker.
  if (enableNonBlockingMode(writeEnd.get())) return nullptr;
  return std::shared_ptr<ServiceSocket>(new ServiceSocket(platform::paths::resolve(kSocketPath),
                                                          std::move(readEnd), std::move(writeEnd)));
}

ServiceSocket::ServiceSocket(std::string socketPath, platform::UniqueFd readEnd,
                             platform::UniqueFd writeEnd)
    : socketPath_(std::move(socketPath)),
      queue_(platform::DispatchQueue::create(kQueueLabel)),
      pipeRead_(std::move(readEnd)),
      pipeWrite_(std::move(writeEnd)) {}

ServiceSocket::~ServiceSocket() = default;

void ServiceSocket::connect() {
  started_ = true;
  // The worker keeps the socket alive until it has ended.
  queue_->async([self = shared_from_this()] { self->worker(); });
}

void ServiceSocket::send(TaskPointer task) {
  {
    std::lock_guard lock(mutex_);
    if (tasksToSend_) {
      AgentLogInfo("Adding %d service task", static_cast<int>(task->request().opcode()));
      tasksToSend_->push_back(task);
      wake(kWakeUpByte);
      return;
    }
  }
  if (task->onError()) {
    AgentLog("Cannot sent request %d to service, disconnected",
             static_cast<int>(task->request().opcode()));
    task->onError()(kFailureCode, kDisconnectedReason);
  }
}

void ServiceSocket::disconnect() {
  stopRequested_ = true;
  wake(kStopByte);
  if (!started_ || queue_->isCurrent()) return;
  std::unique_lock lock(endMutex_);
  endChanged_.wait(lock, [this] { return ended_; });
}

void ServiceSocket::wake(char byte) const {
  // A failed write means the channel is full (the worker wakes anyway) or the
  // worker is gone; there is nothing else to do in either case.
  [[maybe_unused]] const ssize_t written =
      platform::retryOnEintr([&] { return ::write(pipeWrite_.get(), &byte, 1); });
}

bool ServiceSocket::drainPipe() const {
  bool stop = false;
  char byte = 0;
  while (platform::retryOnEintr([&] { return ::read(pipeRead_.get(), &byte, 1); }) == 1) {
    if (byte == kStopByte) stop = true;
  }
  return stop || stopRequested_;
}

platform::OptionalError ServiceSocket::enableNonBlockingMode(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) {
    const int error = errno;
    AgentLog("Service worker: fcntl(F_GETFL) failed. %s [%d]", platform::errnoText(error).c_str(),
             error);
    return platform::Error::posix(error);
  }
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
    const int error = errno;
    AgentLog("Service worker: fcntl(F_SETFL) failed. %s [%d]", platform::errnoText(error).c_str(),
             error);
    return platform::Error::posix(error);
  }
  return std::nullopt;
}

platform::UniqueFd ServiceSocket::openServiceSocket(platform::OptionalError& error) const {
  if (socketPath_.size() > kMaxPathLength) {
    AgentLog("Service worker: path '%s' too long.\n", socketPath_.c_str());
    return {};
  }
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    const int number = errno;
    AgentLog("Service worker: socket() failed. %s [%d]", platform::errnoText(number).c_str(),
             number);
    error = platform::Error::posix(number);
    return {};
  }
  if (auto failure = enableNonBlockingMode(fd.get())) {
    error = std::move(failure);
    return {};
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
  // A connection still in progress counts as a failure: the daemon accepts at once.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int number = errno;
    AgentLog("Service worker: %s connect() failed. %s [%d]", socketPath_.c_str(),
             platform::errnoText(number).c_str(), number);
    error = platform::Error::posix(number);
    return {};
  }
  return fd;
}

void ServiceSocket::worker() {
  WorkerState state;
  const std::optional<Ending> ending = runLoop(state);
  endConnection(state, ending ? ending->error : std::nullopt);
}

std::optional<ServiceSocket::Ending> ServiceSocket::runLoop(WorkerState& state) {
  state.receiveBuffer.resize(kInitialReceiveCapacity);
  if (auto error = enableNonBlockingMode(pipeRead_.get())) return Ending{std::move(error)};

  platform::OptionalError openError;
  state.socket = openServiceSocket(openError);
  if (!state.socket) return Ending{std::move(openError)};
  if (onConnectionEstablished_) onConnectionEstablished_();

  for (;;) {
    if (state.frame.empty()) dequeueNextTask(state);
    const bool writing = !state.frame.empty();

    std::array<pollfd, 2> watched{{
        {pipeRead_.get(), POLLIN, 0},
        {state.socket.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
    }};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      const int error = errno;
      if (error == EINTR || error == EAGAIN) continue;
      AgentLog("Service worker: select() failed [%d]", error);
      return Ending{platform::Error::posix(error)};
    }

    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) && drainPipe()) return Ending{};
    const short socketEvents = watched[1].revents;
    if (socketEvents & (POLLIN | POLLHUP | POLLERR)) {
      if (auto ending = receive(state)) return ending;
    }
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
  task->setTaskId(reinterpret_cast<std::uintptr_t>(task.get()));
  HlmMsg& request = task->request();
  if (!request.has_type()) request.set_type(HLM_MSG_REQUEST);
  request.set_client_data(task->taskId());

  const std::size_t size = request.ByteSizeLong();
  if (size > kMaxPayload) {
    AgentLog("Service worker: Sent message too large:%u bytes", static_cast<unsigned>(size));
    {
      std::lock_guard lock(mutex_);
      std::erase(tasksToProcess_, task);
    }
    if (task->onError()) task->onError()(kFailureCode, kTooLargeReason);
    return false;
  }
  state.frame.resize(kHeaderSize + size);
  const auto header = ServiceFrame::header(static_cast<std::uint32_t>(size));
  std::copy(header.begin(), header.end(), state.frame.begin());
  request.SerializeWithCachedSizesToArray(state.frame.data() + kHeaderSize);
  state.frameOffset = 0;
  AgentLogInfo("Sending %d service task", static_cast<int>(request.opcode()));
  return true;
}

std::optional<ServiceSocket::Ending> ServiceSocket::writePending(WorkerState& state) const {
  const ssize_t sent = ::send(state.socket.get(), state.frame.data() + state.frameOffset,
                              state.frame.size() - state.frameOffset, MSG_NOSIGNAL);
  if (sent < 0) {
    const int error = errno;
    if (wouldBlock(error)) return std::nullopt;
    AgentLog("Service worker: write failed [%d]", error);
    return Ending{platform::Error::posix(error)};
  }
  state.frameOffset += static_cast<std::size_t>(sent);
  if (state.frameOffset == state.frame.size()) {
    state.frame.clear();
    state.frame.shrink_to_fit();
    state.frameOffset = 0;
  }
  return std::nullopt;
}

std::optional<ServiceSocket::Ending> ServiceSocket::receive(WorkerState& state) {
  std::vector<std::uint8_t>& buffer = state.receiveBuffer;
  if (state.held == buffer.size()) {
    // A full buffer cannot hold its first frame: grow it to exactly that frame.
    if (!ServiceFrame::hasMagic(buffer.data())) {
      AgentLog("Service worker: Receive buffer is full and doesn't contain valid message");
      return Ending{};
    }
    const std::uint32_t length = ServiceFrame::payloadLength(buffer.data());
    if (length > kMaxPayload) {
      AgentLog("Service worker: Received message too large:%u bytes", length);
      return Ending{};
    }
    buffer.resize(std::max(buffer.size(), kHeaderSize + length));
  }

  const ssize_t received =
      ::recv(state.socket.get(), buffer.data() + state.held, buffer.size() - state.held, 0);
  if (received < 0) {
    const int error = errno;
    if (wouldBlock(error)) return std::nullopt;
    AgentLog("Service worker: read failed [%d]", error);
    return Ending{platform::Error::posix(error)};
  }
  if (received == 0) {
    AgentLog("Service worker: connection closed from remote side");
    return Ending{};
  }
  state.held += static_cast<std::size_t>(received);
  if (state.held <= kHeaderSize) return std::nullopt;

  std::size_t consumed = 0;
  for (;;) {
    const std::int64_t used = processMsg(buffer.data() + consumed, state.held - consumed);
    if (used < 0) {
      AgentLog("Service worker: message is corrupted");
      return Ending{};
    }
    if (used == 0) break;
    consumed += static_cast<std::size_t>(used);
  }
  std::memmove(buffer.data(), buffer.data() + consumed, state.held - consumed);
  state.held -= consumed;
  return std::nullopt;
}

ServiceSocket::TaskPointer ServiceSocket::taskWithIdLocked(std::uint64_t taskId) const {
  const auto found =
      std::find_if(tasksToProcess_.begin(), tasksToProcess_.end(),
                   [&](const TaskPointer& task) { return task->taskId() == taskId; });
  if (found != tasksToProcess_.end()) return *found;
  AgentLog("Service worker: Task with id %llu not found", static_cast<unsigned long long>(taskId));
  return nullptr;
}

std::int64_t ServiceSocket::processMsg(const std::uint8_t* bytes, std::size_t length) {
  if (length < kHeaderSize) return 0;
  if (!ServiceFrame::hasMagic(bytes)) {
    AgentLog("Service worker: Received message with invalid head magic");
    return -1;
  }
  const std::uint64_t frameLength = kHeaderSize + ServiceFrame::payloadLength(bytes);
  if (frameLength > length) return 0;
  const auto used = static_cast<std::int64_t>(frameLength);

  HlmMsg message;
  if (!message.ParseFromArray(bytes + kHeaderSize, static_cast<int>(frameLength - kHeaderSize))) {
    AgentLog("Service worker: Cannot parse message");
    return used;
  }
  if (!message.has_type()) {
    AgentLog("Service worker: Message doesn't contain type");
    return -1;
  }
  if (!message.has_opcode()) {
    AgentLog("Service worker: Message doesn't contain op-code");
    return used;
  }
  if (message.has_error()) AgentLog("Service worker error:%s", message.error().c_str());
  const int opcode = static_cast<int>(message.opcode());

  switch (message.type()) {
    case HLM_MSG_NOTIFICATION:
      if (onNotification_) onNotification_(message);
      return used;

    case HLM_MSG_RESPONSE: {
      if (!message.has_client_data()) {
        AgentLog("Service worker: Response message doesn't contain client data");
        return -1;
      }
      AgentLogInfo("Processing %d service task response", opcode);
      TaskPointer task;
      {
        std::lock_guard lock(mutex_);
        task = taskWithIdLocked(message.client_data());
        if (task) std::erase(tasksToProcess_, task);
      }
      if (!task) {
        AgentLog("Service worker: No task matching client data found");
        return used;
      }
      if (message.has_error()) {
        if (task->onError()) {
          task->onError()(message.has_error_code() ? message.error_code() : 0, message.error());
        }
        AgentLogInfo("Processed %d service task response, error: %s", opcode,
                     message.error().c_str());
      } else {
        if (task->onResponse()) task->onResponse()(*task, message);
        AgentLogInfo("Processed %d service task response", opcode);
      }
      return used;
    }

    case HLM_MSG_PROGRESS: {
      if (!message.has_client_data()) {
        AgentLog("Service worker: Progress message doesn't contain client data");
        return -1;
      }
      TaskPointer task;
      {
        std::lock_guard lock(mutex_);
        task = taskWithIdLocked(message.client_data());
      }
      if (!task) return -1;
      if (task->onProgress()) task->onProgress()(*task, message);
      return used;
    }

    default:
      AgentLog("Service worker: Received message with invalid type:%d",
               static_cast<int>(message.type()));
      return -1;
  }
}

void ServiceSocket::endConnection(WorkerState& state, const platform::OptionalError& error) {
  state = WorkerState{};  // closes the socket and releases both buffers

  std::deque<TaskPointer> queued;
  std::deque<TaskPointer> inFlight;
  {
    std::lock_guard lock(mutex_);
    queued = std::move(*tasksToSend_);
    tasksToSend_.reset();
    inFlight = tasksToProcess_;
  }
  const std::string reason = error ? error->fullDescription() : kClosedReason;
  for (const auto* tasks : {&queued, &inFlight}) {
    for (const TaskPointer& task : *tasks) {
      if (task->onError()) task->onError()(kFailureCode, reason);
    }
  }

  const ClosedBlock closed = std::move(onConnectionClosed_);
  onConnectionClosed_ = nullptr;
  if (closed) closed(error);
  onNotification_ = nullptr;
  onConnectionEstablished_ = nullptr;

  {
    std::lock_guard lock(endMutex_);
    ended_ = true;
  }
  endChanged_.notify_all();
}

}  // namespace quillet
