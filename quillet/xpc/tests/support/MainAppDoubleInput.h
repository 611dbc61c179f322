#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quillet::testing {

// The main-application double's input, a whole line at a time. One read may bring
// several lines, or part of one (a pipe passes on what its writer wrote at once): every
// line that arrived whole is handed out before the descriptor is read again, and a
// partial line waits for its end. At the end of input a last line without a line end is
// handed out too.
class MainAppDoubleInput {
 public:
  // Reads `fd`, which stays the caller's and must stay open while this is used.
  explicit MainAppDoubleInput(int fd);

  // The next line that arrived, without its line end; nothing until one has.
  std::optional<std::string> nextLine();
  // Waits up to `timeout` for the descriptor to be readable and reads what is there: the
  // lines nextLine() still holds come first, so call it only once nextLine() has none.
  void waitAndRead(std::chrono::milliseconds timeout);
  // The input ended (end of file, or a failed read) and every line of it was handed out.
  bool ended() const { return atEnd_ && pending_.empty(); }

 private:
  const int fd_;
  // What was read and not handed out yet.
  std::string pending_;
  bool atEnd_ = false;
};

}  // namespace quillet::testing
