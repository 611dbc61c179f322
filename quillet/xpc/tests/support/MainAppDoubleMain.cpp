// The main application's stand-in as a program of its own, for end-to-end tests and
// demos: connects to the agent's listener, prints every callback it receives as
// "callback <name> <arguments>", sends each line of its input as a request
// ("<method> <argument>…"; numbers, true and false are read as such) and prints the
// replies as "reply <method> <values>". The line "answer-ypm <close> <code>" answers
// the oldest in-product content still open, as its window closing would. The
// notification questions of the notification alert service are answered at once, with
// no notifications. It prints "connected" once set up, and "ended" and exits when the
// agent ends the connection.
//
//   main-app-double --service <name> [--background]

#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillet/xpc/tests/support/MainAppDouble.h"

namespace {

platform::PropertyValue parseArgument(const std::string& word) {
  if (word == "true") return true;
  if (word == "false") return false;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
  if (error == std::errc() && end == word.data() + word.size()) return number;
  return word;
}

void printNewCallbacks(const quillet::testing::MainAppDouble& app, std::size_t& printed) {
  auto calls = app.callbacks()->recorder.calls();
  for (; printed < calls.size(); ++printed) {
    std::string line = "callback " + calls[printed].name;
    for (const auto& argument : calls[printed].arguments) line += " " + argument.description();
    std::cout << line << std::endl;
  }
}

// "answer-ypm <close> <code>": the main application's answer when the content's window
// closed.
void answerYpm(const quillet::testing::MainAppDouble& app,
               const platform::PropertyValue::Array& values) {
  const auto close = values.size() > 0 ? values[0].asBool() : std::nullopt;
  const auto code = values.size() > 1 ? values[1].asInteger() : std::nullopt;
  if (!close || !code) {
    std::cout << "usage: answer-ypm <true|false> <code>" << std::endl;
  } else if (app.callbacks()->ypmCloseWindowHandler.completeNext(*close, *code, std::nullopt)) {
    std::cout << "answered ypm" << std::endl;
  } else {
    std::cout << "no ypm waiting" << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string service;
  std::vector<std::string> arguments;
  for (int index = 1; index < argc; ++index) {
    std::string argument = argv[index];
    if (argument == "--service" && index + 1 < argc) {
      service = argv[++index];
    } else if (argument == "--background") {
      arguments.push_back("backgroundMode");
    } else {
      std::cerr << "usage: main-app-double --service <name> [--background]" << std::endl;
      return 2;
    }
  }
  auto app = quillet::testing::MainAppDouble::connect(service, arguments);
  if (!app) {
    std::cerr << "cannot connect: " << app.error().fullDescription() << std::endl;
    return 1;
  }
  const auto& callbacks = app.value()->callbacks();
  callbacks->scheduledNotificationsAnswer.answerWith({});
  callbacks->deliveredNotificationsAnswer.answerWith({});
  callbacks->removeOldNotificationsWithIdentifierAnswer.answerWith();
  if (arguments.empty()) app.value()->initializationMainAppComplete();
  std::cout << "connected" << std::endl;

  std::size_t printed = 0;
  bool input = true;
  while (!app.value()->ended()) {
    printNewCallbacks(*app.value(), printed);
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (input && ::poll(&in, 1, 20) > 0) {
      std::string line;
      if (!std::getline(std::cin, line)) {
        input = false;
        continue;
      }
      std::istringstream words(line);
      std::string method;
      words >> method;
      platform::PropertyValue::Array values;
      for (std::string word; words >> word;) values.push_back(parseArgument(word));
      if (method == "answer-ypm") {
        answerYpm(*app.value(), values);
        continue;
      }
      app.value()->send(method, std::move(values), [method](platform::PropertyValue reply) {
        std::cout << "reply " << method << " " << reply.description() << std::endl;
      });
    } else if (!input) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  printNewCallbacks(*app.value(), printed);
  std::cout << "ended" << std::endl;
  return 0;
}
