/*
 * Keeps one process-wide main screen behind a mutex; readers get a copy, so later changes don't
 * affect them.
 */
#include "platform/appkit/Screen.h"

namespace platform::appkit {

namespace {
std::mutex& screenMutex() {
  static std::mutex mutex;
  return mutex;
}
Screen& mainScreenStorage() {
  // Function-local statics are built on first use.
  static Screen screen({{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}});
  return screen;
}
}  // namespace

Screen Screen::mainScreen() {
  std::lock_guard lock(screenMutex());
  return mainScreenStorage();
}

void Screen::setMainScreen(Screen screen) {
  std::lock_guard lock(screenMutex());
  mainScreenStorage() = screen;
}

}  // namespace platform::appkit
