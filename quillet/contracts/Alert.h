#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillet {

// The agent's own modal alert panel. Main thread only.
class Alert {
 public:
  // Makes a new, empty panel; rooms that show alerts receive one from the application.
  using Maker = std::function<std::unique_ptr<Alert>()>;

  // Styles of the panel; the numbers are the system's.
  static constexpr std::uint64_t kWarningStyle = 0;
  static constexpr std::uint64_t kInformationalStyle = 1;
  static constexpr std::uint64_t kCriticalStyle = 2;
  // runModal()'s answer for the first button added; each further button adds one.
  static constexpr std::int64_t kFirstButtonReturn = 1000;

  virtual ~Alert() = default;

  virtual void setAlertStyle(std::uint64_t style) = 0;
  virtual void setMessageText(std::string text) = 0;
  virtual void setInformativeText(std::string text) = 0;
  virtual void addButtonWithTitle(std::string title) = 0;
  // Blocks in the modal loop until a button is pressed and answers its code.
  virtual std::int64_t runModal() = 0;
};

}  // namespace quillet
