// The main application's stand-in as a program of its own, for end-to-end tests and
// demos: connects to the agent's listener, prints every callback it receives as
// "callback <name> <arguments>" (a delivered notification as a user reads it instead:
// "notification: <title> — <subtitle> — <text>", the fields it has), sends each line
// of its input as a request ("<method> <argument>…"; numbers, true and false are read as
// such) and prints the replies as "reply <method> <values>". The notification questions
// of the notification alert service are answered at once, with no notifications. It
// prints "connected" once set up, and "ended" and exits when the agent ends the
// connection. A request the agent would drop (one it does not serve, or with arguments it
// cannot read) is not sent: the line says what is wrong.
//
// Lines that drive a session instead of sending a request:
//   answer-ypm <close> <code>   answers the oldest in-product content still open, as its
//                               window closing would
//   wait <name> [seconds]       waits for the next callback, or reply to a request, of
//                               that name (30 s unless given); exits 3 when none comes
//   sleep <seconds>             pauses reading, still printing what arrives
//   run <path> <argument>…      runs a program of the product (a product path, resolved
//                               under the root prefix) and prints its output; exits 3
//                               when it fails
//   wait-line <path> <seconds> <text>
//                               waits until the file at the product path holds a line
//                               with the text after the lines earlier waits on it took,
//                               printing what arrives meanwhile; exits 3 when none comes.
//                               What the agent shows through the main application's
//                               instances that it starts reaches only their file.
//   echo <text>                 prints the text
//   # …                         a comment
//
// The installed main application is this program: started by the agent it gets the
// agent's launch arguments ("backgroundMode", "postponedForegroundActivation") and
// serves the agent's service, "Quillet". The agent starts it with its output thrown
// away: when MAIN_APP_DOUBLE_OUTPUT names a file, the lines go there instead, appended,
// and a background-mode instance marks its lines with "(background) ". A background-mode
// instance is started for one delivery: once that has arrived and a moment passed without
// another callback, it ends the connection, prints "ended" and exits.
//
//   main-app-double [--service <name>] [--background] [<launch argument>…]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/Paths.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/xpc/ServiceDirectory.h"
#include "quillet/xpc/tests/support/MainAppDouble.h"
#include "quillet/xpc/tests/support/MainAppDoubleInput.h"
#include "quillet/xpc/tests/support/RequestCheck.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAgentService = "Quillet";
constexpr auto kDefaultWait = 30s;
constexpr auto kRunTimeLimit = 30s;
// How long the loop waits for input before it looks at what the agent sent again.
constexpr auto kInputWait = 20ms;
// How long a background-mode instance waits after a callback for more of its delivery.
constexpr auto kDeliveryQuiet = 1s;
// The question every instance is asked first; it is not a delivery.
constexpr const char* kArgumentsQuestion = "processInfoArguments";
// What the session's driver sees when a step of the session did not happen.
constexpr int kSessionFailed = 3;

// Callbacks print from the main thread and replies from the connection's queue: a line
// goes out in one write, so that another never lands in the middle of it.
template <typename... Parts>
void printLine(const Parts&... parts) {
  std::ostringstream line;
  (line << ... << parts) << '\n';
  std::cout << line.str() << std::flush;
}

platform::PropertyValue parseArgument(const std::string& word) {
  if (word == "true") return true;
  if (word == "false") return false;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
  if (error == std::errc() && end == word.data() + word.size()) return number;
  return word;
}

std::optional<double> parseSeconds(const std::string& word) {
  char* end = nullptr;
  const double seconds = std::strtod(word.c_str(), &end);
  if (word.empty() || *end != '\0' || !(seconds >= 0)) return std::nullopt;
  return seconds;
}

// Everything the agent sent, in order of arrival: callbacks by their name, replies by
// the method of their request. Replies arrive on the connection's queue.
class Events {
 public:
  void addReply(const std::string& method) {
    std::lock_guard lock(mutex_);
    replies_.push_back(method);
  }

  // Prints the callbacks not printed yet and files them with the replies.
  void collect(const quillet::testing::MainAppDouble& app, const std::string& prefix) {
    const auto calls = app.callbacks()->recorder.calls();
    std::lock_guard lock(mutex_);
    for (; printed_ < calls.size(); ++printed_) {
      const auto& call = calls[printed_];
      names_.push_back(call.name);
      if (call.name != kArgumentsQuestion) lastDelivery_ = Clock::now();
      if (call.name == "deliverNotification") {
        printNotification(app, prefix);
        continue;
      }
      std::string line = prefix + "callback " + call.name;
      for (const auto& argument : call.arguments) line += " " + argument.description();
      printLine(line);
    }
    names_.insert(names_.end(), replies_.begin(), replies_.end());
    replies_.clear();
  }

  // True once a callback other than the launch-arguments question arrived and none
  // followed for `quiet`.
  bool deliveryHandled(Clock::duration quiet) {
    std::lock_guard lock(mutex_);
    return lastDelivery_ && Clock::now() - *lastDelivery_ >= quiet;
  }

  // True once an event named `name` arrived after those earlier waits consumed.
  bool consume(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (; consumed_ < names_.size(); ++consumed_) {
      if (names_[consumed_] == name) {
        ++consumed_;
        return true;
      }
    }
    return false;
  }

 private:
  // What a user would read of the next delivered notification: the texts it has.
  void printNotification(const quillet::testing::MainAppDouble& app, const std::string& prefix) {
    const auto sent = app.callbacks()->deliveredNotificationsSent();
    if (notificationsPrinted_ >= sent.size()) return;
    const auto& notification = sent[notificationsPrinted_++];
    std::string line;
    for (const auto& text :
         {notification.title, notification.subtitle, notification.informativeText}) {
      if (!text || text->empty()) continue;
      line += (line.empty() ? "" : " — ") + *text;
    }
    printLine(prefix, "notification: ", line);
  }

  std::mutex mutex_;
  std::size_t printed_ = 0;
  std::size_t notificationsPrinted_ = 0;
  std::vector<std::string> replies_;
  std::vector<std::string> names_;
  std::size_t consumed_ = 0;
  std::optional<Clock::time_point> lastDelivery_;
};

// "answer-ypm <close> <code>": the main application's answer when the content's window
// closed.
void answerYpm(const quillet::testing::MainAppDouble& app,
               const platform::PropertyValue::Array& values) {
  const auto close = values.size() > 0 ? values[0].asBool() : std::nullopt;
  const auto code = values.size() > 1 ? values[1].asInteger() : std::nullopt;
  if (!close || !code) {
    printLine("usage: answer-ypm <true|false> <code>");
  } else if (app.callbacks()->ypmCloseWindowHandler.completeNext(*close, *code, std::nullopt)) {
    printLine("answered ypm");
  } else {
    printLine("no ypm waiting");
  }
}

// The lines that "wait-line" found so far, by file: each wait starts after the line the
// previous wait on that file took.
class LineWaits {
 public:
  // True when the file at `path` now holds `text` past the lines taken before.
  bool take(const std::string& path, const std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string contents{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
    std::size_t& taken = taken_[path];
    const auto found = contents.find(text, taken);
    if (found == std::string::npos) return false;
    const auto end = contents.find('\n', found);
    // A line still being written is taken whole once its end arrives.
    if (end == std::string::npos) return false;
    taken = end + 1;
    return true;
  }

 private:
  std::map<std::string, std::size_t> taken_;
};

// "run <path> <argument>…"; false when the program could not run or failed.
bool runProgram(std::istringstream& words) {
  std::string path;
  words >> path;
  std::vector<std::string> arguments;
  for (std::string word; words >> word;) arguments.push_back(word);
  if (path.empty() || path.front() != '/') {
    printLine("usage: run <product path> <argument>...");
    return false;
  }
  const auto result =
      platform::ProcessRunner().run(platform::paths::resolve(path), arguments, kRunTimeLimit,
                                    platform::ProcessRunner::Output::kCombined);
  std::istringstream output(result.output);
  for (std::string line; std::getline(output, line);) printLine(line);
  if (result.succeeded()) return true;
  printLine("run ", path, " failed",
            (result.error ? ": " + result.error->fullDescription()
                          : " with status " + std::to_string(result.exitStatus)));
  return false;
}

// Why the agent's service cannot be reached, and what to do about it.
std::string connectionProblem(const std::string& service, const platform::Error& error) {
  const bool nobodyListens = error.domain == platform::Error::kPosixDomain &&
                             (error.code == ECONNREFUSED || error.code == ENOENT);
  if (!nobodyListens) {
    return "cannot connect to the agent's service \"" + service + "\": " + error.fullDescription();
  }
  const auto socket = platform::xpc::ServiceDirectory::socketPath(service);
  return "cannot connect: the agent does not serve \"" + service + "\"" +
         (socket ? " at " + socket.value() : std::string()) +
         ". Start the agent first, with the same VYRTULNET_ROOT, HOME and XDG_RUNTIME_DIR.";
}

// Sends what the program prints to the file MAIN_APP_DOUBLE_OUTPUT names, if any.
void redirectOutput() {
  const char* path = std::getenv("MAIN_APP_DOUBLE_OUTPUT");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  redirectOutput();
  std::string service = kAgentService;
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) {
    std::string argument = argv[index];
    if (argument == "--service" && index + 1 < argc) {
      service = argv[++index];
    } else if (argument == "--background") {
      arguments.push_back("backgroundMode");
    } else if (!argument.starts_with("--")) {
      arguments.push_back(argument);
    } else {
      std::cerr << "usage: main-app-double [--service <name>] [--background] [<argument>...]"
                << std::endl;
      return 2;
    }
  }
  const bool background =
      std::find(arguments.begin(), arguments.end(), "backgroundMode") != arguments.end();
  const std::string prefix = background ? "(background) " : "";

  auto app = quillet::testing::MainAppDouble::connect(service, arguments);
  if (!app) {
    std::cerr << prefix << connectionProblem(service, app.error()) << std::endl;
    return 1;
  }
  const auto& callbacks = app.value()->callbacks();
  callbacks->scheduledNotificationsAnswer.answerWith({});
  callbacks->deliveredNotificationsAnswer.answerWith({});
  callbacks->removeOldNotificationsWithIdentifierAnswer.answerWith();
  if (!background) app.value()->initializationMainAppComplete();
  printLine(prefix, "connected");

  const auto events = std::make_shared<Events>();
  LineWaits lineWaits;
  const quillet::testing::RequestCheck requestCheck;
  // Runs until `done` holds or the connection ends, printing what arrives meanwhile.
  const auto pumpUntil = [&](Clock::time_point deadline, const std::function<bool()>& done) {
    for (;;) {
      events->collect(*app.value(), prefix);
      if (done()) return true;
      if (app.value()->ended() || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  };

  quillet::testing::MainAppDoubleInput input(STDIN_FILENO);
  while (!app.value()->ended()) {
    events->collect(*app.value(), prefix);
    // A background instance serves its one delivery and is gone, as the real one is.
    if (background && events->deliveryHandled(kDeliveryQuiet)) {
      app.value()->disconnect();
      break;
    }
    const auto line = input.nextLine();
    if (!line) {
      if (input.ended()) {
        std::this_thread::sleep_for(kInputWait);
      } else {
        input.waitAndRead(kInputWait);
      }
      continue;
    }
    std::istringstream words(*line);
    std::string method;
    words >> method;
    if (method.empty() || method.front() == '#') continue;
    if (method == "echo") {
      std::string text;
      std::getline(words >> std::ws, text);
      printLine(text);
      continue;
    }
    if (method == "sleep") {
      std::string word;
      words >> word;
      const auto seconds = parseSeconds(word);
      if (!seconds) {
        printLine("usage: sleep <seconds>");
        continue;
      }
      pumpUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(*seconds)),
                [] { return false; });
      continue;
    }
    if (method == "wait") {
      std::string name, word;
      words >> name >> word;
      const auto seconds =
          word.empty() ? std::optional<double>(kDefaultWait.count()) : parseSeconds(word);
      if (name.empty() || !seconds) {
        printLine("usage: wait <name> [seconds]");
        continue;
      }
      const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(*seconds));
      if (!pumpUntil(deadline, [&] { return events->consume(name); })) {
        printLine(prefix, "timed out waiting for ", name);
        return kSessionFailed;
      }
      continue;
    }
    if (method == "wait-line") {
      std::string path, word, text;
      words >> path >> word;
      std::getline(words >> std::ws, text);
      const auto seconds = parseSeconds(word);
      if (path.empty() || path.front() != '/' || !seconds || text.empty()) {
        printLine("usage: wait-line <product path> <seconds> <text>");
        continue;
      }
      const std::string file = platform::paths::resolve(path);
      const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(*seconds));
      if (!pumpUntil(deadline, [&] { return lineWaits.take(file, text); })) {
        printLine(prefix, "timed out waiting for \"", text, "\" in ", path);
        return kSessionFailed;
      }
      continue;
    }
    if (method == "run") {
      if (!runProgram(words)) return kSessionFailed;
      continue;
    }
    platform::PropertyValue::Array values;
    for (std::string word; words >> word;) values.push_back(parseArgument(word));
    if (method == "answer-ypm") {
      answerYpm(*app.value(), values);
      continue;
    }
    if (const auto problem = requestCheck.problem(method, values)) {
      printLine(prefix, *problem);
      continue;
    }
    app.value()->send(method, std::move(values),
                      [method, events, prefix](platform::PropertyValue reply) {
                        printLine(prefix, "reply ", method, " ", reply.description());
                        events->addReply(method);
                      });
  }
  events->collect(*app.value(), prefix);
  printLine(prefix, "ended");
  return 0;
}
