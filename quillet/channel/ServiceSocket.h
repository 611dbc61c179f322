#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/serviceframe/ServiceFrame.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Errno.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Result.h"
#include "platform/runtime/WakeupPipe.h"
#include "quillet/channel/ServiceSocketTask.h"

namespace quillet {

// One connection attempt to the daemon's service socket. A worker on the socket's own
// serial queue opens the socket, writes the queued tasks one frame at a time, reads
// the replies, hands each to the task that asked for it and, when the connection
// ends for whatever reason, fails every outstanding task. An ended socket is never
// restarted: the owner makes a new one.
//
// A frame is the magic AA BB CC DD, the payload length as a big-endian 32-bit number
// and one serialized HlmMsg of at most kMaxPayload bytes (common::ServiceFrame).
class ServiceSocket : public std::enable_shared_from_this<ServiceSocket> {
 public:
  using NotificationBlock = std::function<void(const HlmMsg& message)>;
  using EstablishedBlock = std::function<void()>;
  using ClosedBlock = std::function<void(const platform::OptionalError& error)>;
  using TaskPointer = std::shared_ptr<ServiceSocketTask>;

  static constexpr const char* kSocketPath =
      "/Library/Application Support/VyrTulnet/run/service.sock";
  static constexpr const char* kQueueLabel = "com.korvel.osx.halcyra.socketqueue";
  static constexpr std::uint32_t kMaxPayload = common::ServiceFrame::kMaxPayload;
  // The most bytes one receive takes from the socket (any number of frames).
  static constexpr std::size_t kReceiveCapacity = 16384;
  // The longest socket path the product accepts, in bytes, on every system: tighter
  // than this one's own limit (platform::kMaxLocalSocketPathLength).
  static constexpr std::size_t kMaxPathLength = 103;
  static constexpr int kFailureCode = 9013;
  static constexpr const char* kClosedReason = "Service socket closed";
  static constexpr const char* kDisconnectedReason = "Service disconnected";
  static constexpr const char* kTooLargeReason = "Sent message too large";

  // A socket for the service path under the product root, not yet connected; nothing
  // when its wake-up channel cannot be made.
  static std::shared_ptr<ServiceSocket> create();
  ~ServiceSocket();
  ServiceSocket(const ServiceSocket&) = delete;
  ServiceSocket& operator=(const ServiceSocket&) = delete;

  // Set before connect(). They run on the worker's queue; each is cleared once the
  // connection has ended.
  void setOnNotification(NotificationBlock block) { onNotification_ = std::move(block); }
  void setOnConnectionEstablished(EstablishedBlock block) {
    onConnectionEstablished_ = std::move(block);
  }
  void setOnConnectionClosed(ClosedBlock block) { onConnectionClosed_ = std::move(block); }

  // Starts the worker. Called once.
  void connect();
  // Queues `task` for the worker, from any thread. After the connection has ended the
  // task fails at once, on the caller's thread, with "Service disconnected".
  void send(TaskPointer task);
  // Stops the worker and waits until it has failed every outstanding task and
  // reported the end. Called from one of the socket's own blocks it only asks the
  // worker to stop, which it does when the block returns.
  void disconnect();

 private:
  struct WorkerState;
  // How the worker's loop ended: with an operating-system error or without one.
  struct Ending {
    platform::OptionalError error;
  };

  ServiceSocket(std::string socketPath, platform::WakeupPipe wakeup);

  void worker();
  std::optional<Ending> runLoop(WorkerState& state);
  void endConnection(const platform::OptionalError& error);

  // A connected, non-blocking socket, or the operating-system error that kept it from
  // being made.
  platform::Result<platform::UniqueFd> openServiceSocket() const;
  // Reads the wake-up channel empty; true when the worker was asked to stop.
  bool drainPipe() const;

  void dequeueNextTask(WorkerState& state);
  bool frameTask(const TaskPointer& task, WorkerState& state);
  std::optional<Ending> receive(WorkerState& state);
  std::optional<Ending> writePending(WorkerState& state) const;
  // Handles the payload of one frame; false when the stream can no longer be trusted.
  bool processMsg(std::string_view payload);
  // The in-flight task with that id. The caller holds mutex_.
  TaskPointer taskWithIdLocked(std::uint64_t taskId) const;

  const std::string socketPath_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  const platform::WakeupPipe wakeup_;

  // Guards the two task lists. Never held while a block runs.
  mutable std::mutex mutex_;
  // Queued, not yet written; none once the connection has ended.
  std::optional<std::deque<TaskPointer>> tasksToSend_{std::in_place};
  // Written (or being written) and waiting for their final reply.
  std::deque<TaskPointer> tasksToProcess_;

  // Worker side only, once connect() has been called.
  NotificationBlock onNotification_;
  EstablishedBlock onConnectionEstablished_;
  ClosedBlock onConnectionClosed_;

  // Set before the wake-up that asks the worker to stop, so the request survives a
  // wake-up channel that is full.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> started_{false};
  std::mutex endMutex_;
  std::condition_variable endChanged_;
  bool ended_ = false;  // guarded by endMutex_
};

}  // namespace quillet
