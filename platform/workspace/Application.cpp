/*
 * Drives the program's life on the main queue: the public calls only queue blocks, and those
 * blocks move state_ through launching, running, awaitingReply and terminated while calling the
 * delegate. Each block captures the application weakly, so a queued block never keeps it alive and
 * does nothing once it is gone. Termination ends in terminateNow, which stops the queue so run()
 * returns.
 */
#include "platform/workspace/Application.h"

namespace platform {

// Built with new because the constructor is private; it must live in a shared_ptr for
// weak_from_this() to work in the queued blocks.
std::shared_ptr<Application> Application::create(std::shared_ptr<DispatchQueue> mainQueue) {
  return std::shared_ptr<Application>(new Application(std::move(mainQueue)));
}

Application::Application(std::shared_ptr<DispatchQueue> mainQueue)
    : mainQueue_(std::move(mainQueue)) {}

void Application::setDelegate(std::weak_ptr<ApplicationDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void Application::finishLaunching() {
  // exchange answers the old value, so only the first call queues the launch block, even when
  // callers race from several threads.
  if (launchQueued_.exchange(true)) return;
  mainQueue_->async([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->didFinishLaunching();
  });
}

// The answer is always 0.
int Application::run() {
  finishLaunching();
  // A queue's run() starts afresh even after a stop, so an application that already
  // terminated must not enter it.
  if (state() != State::terminated) mainQueue_->run();
  return 0;
}

void Application::terminate() {
  mainQueue_->async([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->askToTerminate();
  });
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
  mainQueue_->async([weak = weak_from_this(), shouldTerminate] {
    if (const auto self = weak.lock()) self->reply(shouldTerminate);
  });
}

void Application::didFinishLaunching() {
  // A terminate() queued before finishLaunching() runs first, so by now the application may have
  // terminated; will-terminate was then its only notification.
  if (state() == State::terminated) return;
  launched_ = true;
  // If terminate was asked before launch and the delegate answered "later", the state stays
  // awaitingReply.
  if (state() == State::launching) state_ = State::running;
  if (const auto delegate = this->delegate()) {
    delegate->applicationDidFinishLaunching(
        Notification{ApplicationDelegate::kDidFinishLaunchingNotification, {}});
  }
}

void Application::askToTerminate() {
  const State current = state();
  // A second request while an answer is awaited is dropped, as is any request after termination.
  if (current == State::awaitingReply || current == State::terminated) return;
  const auto delegate = this->delegate();
  const TerminateReply answer =
      delegate ? delegate->applicationShouldTerminate(*this) : TerminateReply::now;
  switch (answer) {
    case TerminateReply::now:
      terminateNow();
      return;
    case TerminateReply::cancel:
      keepRunning();
      return;
    case TerminateReply::later:
      // The delegate may already have replied from inside its answer: that reply was
      // queued and finds the answer awaited.
      state_ = State::awaitingReply;
      return;
  }
}

void Application::reply(bool shouldTerminate) {
  // A reply after "now", "cancel" or termination, or a duplicate reply, is ignored here.
  if (state() != State::awaitingReply) return;
  if (shouldTerminate) {
    terminateNow();
  } else {
    keepRunning();
  }
}

// launched_ decides where a cancelled termination returns, so a cancel before launch leaves
// did-finish-launching still to move the state to running.
void Application::keepRunning() { state_ = launched_ ? State::running : State::launching; }

// The delegate hears will-terminate while the state is still the old one; the queue is stopped
// last.
void Application::terminateNow() {
  if (const auto delegate = this->delegate()) {
    delegate->applicationWillTerminate(
        Notification{ApplicationDelegate::kWillTerminateNotification, {}});
  }
  state_ = State::terminated;
  mainQueue_->stop();
}

}  // namespace platform
