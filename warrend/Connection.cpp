/*
 * Holds the state the connection loop shares with each participant: the loop reference, the
 * descriptor and the wantClose flag. resume() hands shared_from_this() to the loop, so a
 * participant must already be owned by a shared_ptr. close() only sets the flag and wakes the
 * loop, which closes the descriptor on its queue. closeDescriptor() swaps in -1, so the descriptor
 * is closed once, whether the loop or the destructor gets there first.
 */
#include "warrend/Connection.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <typeinfo>

#include "platform/runtime/Errno.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/LocalSocket.h"
#include "platform/runtime/SysLog.h"
#include "warrend/ConnectionLoop.h"

namespace warrend {

Connection::Connection(ConnectionLoop& loop, int fd) : loop_(loop), fd_(fd) {}

Connection::~Connection() { closeDescriptor(); }

platform::OptionalError Connection::enableNonBlockingMode(int fd) {
  auto error = platform::setNonBlocking(fd);
  if (error) {
    // Reading the flags is the step that fails (a descriptor that is not open); setting
    // O_NONBLOCK on one that is cannot.
    const int number = static_cast<int>(error->code);
    platform::syslogf(LOG_ERR, "Connection enableNonBlockingMode: fcntl(F_GETFL) failed. %s [%d]",
                      platform::errnoText(number).c_str(), number);
    return platform::Error::posix(number);
  }
  return std::nullopt;
}

void Connection::resume() { loop_.add(shared_from_this()); }

void Connection::close() {
  platform::syslogf(LOG_INFO, "Connection %d is about to be closed", fd());
  wantClose_ = true;
  loop_.wakeup();
}

std::string Connection::description() const {
  // typeid on *this gives the dynamic class. If demangling fails (status not 0), the raw mangled
  // name is shown instead.
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  const char* name = (status == 0 && demangled) ? demangled.get() : mangled;
  return platform::format("<%s: %p, fd: %d, wantClose: %d>", name, static_cast<const void*>(this),
                          fd(), wantClose() ? 1 : 0);
}

void Connection::closeDescriptor() {
  // The exchange makes a second call see -1 and close nothing.
  const int old = fd_.exchange(-1);
  if (old >= 0) ::close(old);
}

}  // namespace warrend
