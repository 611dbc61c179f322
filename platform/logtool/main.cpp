// The log tool that the daemon's log export runs: "log show … --last <n>m" prints the
// system journal's lines of the product's programs from that period, or nothing where
// the machine keeps no journal.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/logtool/LogShowRequest.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/ProcessRunner.h"

namespace {

constexpr int kUsageError = 64;  // EX_USAGE

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto request = platform::logtool::LogShowRequest::parse(arguments);
  if (!request) {
    std::fputs(
        "usage: log show [--predicate <text>] [--style <name>] [--debug] [--info] "
        "--last <n>m\n",
        stderr);
    return kUsageError;
  }
  const char* reader = platform::logtool::LogShowRequest::kJournalReader;
  if (::access(reader, X_OK) != 0) return 0;
  const auto result =
      platform::ProcessRunner().run(reader, request->journalArguments(), std::nullopt);
  // A journal that cannot be read is no log, not a failure of the export.
  if (!result.succeeded()) return 0;
  return platform::writeAll(STDOUT_FILENO, result.output) ? 1 : 0;
}
