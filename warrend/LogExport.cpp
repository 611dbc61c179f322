/*
 * Runs the system log tool for a requester and accepts only parameter lists whose first entry is
 * "show". A failed start, or a non-zero exit with the tool's trimmed error output, becomes an
 * error text that is both logged and returned.
 */
#include "warrend/LogExport.h"

#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/ProcessRunner.h"
#include "platform/runtime/SysLog.h"

namespace warrend {
namespace {

std::string trimmed(const std::string& text) {
  // Only ASCII space, tab, newline and carriage return are stripped. Text made only of these
  // becomes empty.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string LogExport::toolPath() { return platform::paths::resolve("/usr/bin/log"); }

LogExport::Result LogExport::run(const std::vector<std::string>& parameters,
                                 std::shared_ptr<platform::Clock> clock) {
  // An empty list, or a subcommand other than "show", is refused before any process starts.
  if (parameters.empty()) return std::string("Log operation doesn't contain any parameters");
  if (parameters.front() != "show") return std::string("Log operation parameters are not allowed");

  const std::string tool = toolPath();
  // Both pipes are read together, so a tool that fills its error output first cannot
  // stall the export.
  const auto result =
      platform::ProcessRunner(std::move(clock))
          .run(tool, parameters, std::nullopt, platform::ProcessRunner::Output::kSeparate);
  if (result.error) {
    std::string error = platform::format("Failed to execute %s [%s]", tool.c_str(),
                                         result.error->description.c_str());
    platform::syslogLine(LOG_ERR, error);
    return error;
  }
  if (result.exitStatus != 0) {
    std::string error = platform::format("Failed to execute %s [%d, %s]", tool.c_str(),
                                         result.exitStatus, trimmed(result.errorOutput).c_str());
    platform::syslogLine(LOG_ERR, error);
    return error;
  }
  return Output{result.output};
}

}  // namespace warrend
