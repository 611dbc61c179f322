/*
 * Holds the current appearance name in one process-wide string that starts as kAqua and is read
 * and replaced under one mutex.
 */
#include "platform/appkit/Appearance.h"

#include <mutex>

namespace platform::appkit {

namespace {
// Function-local statics are built on first use, so both exist before any caller needs them.
std::mutex& appearanceMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& appearanceName() {
  static std::string name = Appearance::kAqua;
  return name;
}
}  // namespace

std::string Appearance::currentName() {
  std::lock_guard lock(appearanceMutex());
  return appearanceName();
}

void Appearance::setCurrentName(std::string name) {
  std::lock_guard lock(appearanceMutex());
  appearanceName() = std::move(name);
}

}  // namespace platform::appkit
