#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::appkit {

class Window;

// A plain-text picture of the visible windows, for the demo and for tests: one line
// per window, "window \"Title\" frame=(x, y, w, h) style=N [key]", its visible child
// windows indented below it in their order (the last on top).
std::string describeWindows(const std::vector<std::shared_ptr<Window>>& windows);

}  // namespace platform::appkit
