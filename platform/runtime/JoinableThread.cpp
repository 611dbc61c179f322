/*
 * Wraps a pthread with ownership like std::thread's. The constructor starts the body, and the
 * handle stays set until join, joinBy, tryJoin or detach succeeds. Destroying a handle that is
 * still set, or assigning over it, ends the process through std::terminate. joinBy and tryJoin use
 * the GNU timed and non-blocking joins.
 */
#include "platform/runtime/JoinableThread.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace platform {
namespace {

// An exception that leaves the body ends the process, as it would on a std::thread.
void* runBody(void* body) noexcept {
  // Takes back ownership of the heap copy of the body, freeing it once the body returns.
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  (*owned)();
  return nullptr;
}

void check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

// pthread_clockjoin_np reads its deadline on CLOCK_MONOTONIC, steady_clock's clock.
timespec monotonicTimespec(JoinableThread::Deadline deadline) {
  // Clamped at zero, so a deadline before the clock's epoch becomes a time already passed instead
  // of a negative timespec.
  const auto sinceBoot =
      std::max(deadline.time_since_epoch(), JoinableThread::Deadline::duration{});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceBoot);
  // E.g. 2.5 s on the monotonic clock gives tv_sec 2 and tv_nsec 500000000.
  return {.tv_sec = static_cast<std::time_t>(seconds.count()),
          .tv_nsec = static_cast<long>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot - seconds).count())};
}

}  // namespace

JoinableThread::JoinableThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t handle;
  check(::pthread_create(&handle, nullptr, runBody, owned.get()), "pthread_create");
  // Released only after pthread_create succeeds; if check throws, `owned` still frees the body.
  owned.release();  // the thread's own now
  handle_ = handle;
}

JoinableThread::JoinableThread(JoinableThread&& other) noexcept
    : handle_(std::exchange(other.handle_, std::nullopt)) {}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
  // Overwriting a thread that was never joined or detached would lose it, so this ends the
  // process, as std::thread does.
  if (joinable()) std::terminate();
  handle_ = std::exchange(other.handle_, std::nullopt);
  return *this;
}

JoinableThread::~JoinableThread() {
  if (joinable()) std::terminate();
}

bool JoinableThread::isCurrent() const {
  return handle_ && ::pthread_equal(*handle_, ::pthread_self()) != 0;
}

void JoinableThread::join() {
  if (!handle_) throw std::system_error(EINVAL, std::generic_category(), "join");
  check(::pthread_join(*handle_, nullptr), "pthread_join");
  handle_.reset();
}

bool JoinableThread::joinBy(Deadline deadline) {
  if (!handle_) throw std::system_error(EINVAL, std::generic_category(), "joinBy");
  const timespec until = monotonicTimespec(deadline);
  const int error = ::pthread_clockjoin_np(*handle_, nullptr, CLOCK_MONOTONIC, &until);
  // A timeout leaves the handle set, so the caller can try again or detach; any other error
  // throws.
  if (error == ETIMEDOUT) return false;
  check(error, "pthread_clockjoin_np");
  handle_.reset();
  return true;
}

bool JoinableThread::tryJoin() {
  if (!handle_) throw std::system_error(EINVAL, std::generic_category(), "tryJoin");
  const int error = ::pthread_tryjoin_np(*handle_, nullptr);
  if (error == EBUSY) return false;
  check(error, "pthread_tryjoin_np");
  handle_.reset();
  return true;
}

void JoinableThread::detach() {
  if (!handle_) throw std::system_error(EINVAL, std::generic_category(), "detach");
  check(::pthread_detach(*handle_), "pthread_detach");
  handle_.reset();
}

}  // namespace platform
