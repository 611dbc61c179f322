/*
 * Answers session-detail requests from a property-list file instead of the backend. Each request
 * is moved onto the client's private queue. There the connection callback is asked and the file is
 * read afresh, giving either the session's details or a kNoSession error.
 */
#include "platform/frameworks/SessionDirector/ConfiguredSessionDirectorClient.h"

#include <utility>

#include "platform/runtime/PropertyList.h"

namespace platform::sessiondirector {
namespace {

Error noSession(std::string description) {
  return Error{.domain = SessionDirectorClient::kErrorDomain,
               .code = SessionDirectorClient::kNoSession,
               .description = std::move(description)};
}

}  // namespace

ConfiguredSessionDirectorClient::ConfiguredSessionDirectorClient(std::string path,
                                                                 std::function<bool()> isConnected)
    : path_(std::move(path)),
      isConnected_(std::move(isConnected)),
      queue_(DispatchQueue::create("ConfiguredSessionDirectorClient")) {}

Result<SessionDetails> ConfiguredSessionDirectorClient::read() const {
  // An empty isConnected callback counts as not connected, so it is never called.
  if (!isConnected_ || !isConnected_()) return noSession("No VPN session");
  const auto file = PropertyList::readFile(path_);
  // An unreadable file and a missing or non-string SessionId both end in the same kNoSession
  // error.
  const PropertyValue* sessionId = file ? file->find("SessionId") : nullptr;
  if (!sessionId || !sessionId->asString())
    return noSession("No session is configured in " + path_);
  // realAddress stays empty unless RealAddress holds a string Address, which is optional.
  SessionDetails details{.realAddress = "", .sessionId = *sessionId->asString()};
  if (const PropertyValue* real = file->find("RealAddress")) {
    if (const PropertyValue* address = real->find("Address"); address && address->asString()) {
      details.realAddress = *address->asString();
    }
  }
  return details;
}

void ConfiguredSessionDirectorClient::sessionDetails(Completion completion) {
  queue_->async([this, completion = std::move(completion)] { completion(read()); });
}

}  // namespace platform::sessiondirector
