/*
 * Runs a stream listener on a local socket path that a test drives step by step. accept takes one
 * connection and gives it a fresh frame decoder; receive feeds bytes through that decoder until
 * one framed HlmMsg parses; and the send methods write frames or arbitrary bytes back. Each
 * read-side wait goes through poll with a deadline, so a call gives up with false or nullopt once
 * its limit passes instead of blocking. receive needs a prior accept, and closeConnection drops
 * the connection and decoder together, so receive returns nullopt until the next accept.
 */
#include "quillet/channel/tests/FakeServiceServer.h"

#include <poll.h>

#include <filesystem>
#include <span>

#include "common/serviceframe/ServiceFrame.h"
#include "platform/runtime/FdIo.h"
#include "platform/runtime/LocalSocket.h"

namespace quillet::testing {
namespace {

constexpr mode_t kSocketMode = 0600;
constexpr int kBacklog = 8;

// Rounds the remaining time down to whole milliseconds, so a deadline less than 1 ms away returns
// false without polling. An EINTR restart reuses the timeout computed before the first try. poll
// also reports a peer hang-up as ready, which is how waitForClose gets to read its end-of-stream.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd entry{fd, POLLIN, 0};
  return left.count() > 0 && platform::retryOnEintr([&] {
                               return ::poll(&entry, 1, static_cast<int>(left.count()));
                             }) > 0;
}

}  // namespace

FakeServiceServer::FakeServiceServer(std::string socketPath) : socketPath_(std::move(socketPath)) {
  // The parent folder may not exist yet, for example inside a fresh temporary directory, and
  // binding would fail without it.
  std::filesystem::create_directories(std::filesystem::path(socketPath_).parent_path());
  // A socket file left at the path would make the bind fail.
  platform::removeStaleSocket(socketPath_);
  auto listener =
      platform::bindLocalSocket(socketPath_, platform::SocketType::stream, kSocketMode, kBacklog);
  // When binding fails, listener_ stays empty and the constructor reports nothing.
  if (listener) listener_ = listener.take();
}

FakeServiceServer::~FakeServiceServer() { platform::removeStaleSocket(socketPath_); }

bool FakeServiceServer::accept(std::chrono::milliseconds limit) {
  // The accept below is blocking, so it only runs once poll has seen a pending connection within
  // the limit.
  if (!waitReadable(listener_.get(), std::chrono::steady_clock::now() + limit)) return false;
  auto connection = platform::acceptConnection(listener_.get(), /*nonBlocking=*/false);
  if (!connection) return false;
  connection_ = connection.take();
  // A new decoder for each connection, so bytes left from an earlier connection never join the new
  // one's frames.
  decoder_.emplace();
  return true;
}

std::optional<HlmMsg> FakeServiceServer::receive(std::chrono::milliseconds limit) {
  if (!decoder_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The decoder's space never reaches into the next frame, so what stays unread is
    // the next receive's.
    const std::span<char> space = decoder_->receiveSpace();
    if (space.empty() || !waitReadable(connection_.get(), deadline)) return std::nullopt;
    const auto got = platform::readSome(connection_.get(), space.data(), space.size());
    // A read error and end of stream (0 bytes) both end the receive without a message.
    if (!got || got.value() == 0) return std::nullopt;
    const auto status = decoder_->commit(got.value());
    if (status == common::FrameDecoder::Status::payloadReady) {
      HlmMsg message;
      if (!message.ParseFromString(decoder_->takePayload())) return std::nullopt;
      return message;
    }
    // Any status other than needMore or payloadReady means the decoder gave up on the stream.
    if (status != common::FrameDecoder::Status::needMore) return std::nullopt;
  }
}

bool FakeServiceServer::waitForIncoming(std::chrono::milliseconds limit) const {
  return waitReadable(connection_.get(), std::chrono::steady_clock::now() + limit);
}

bool FakeServiceServer::waitForClose(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char byte = 0;
  // Every byte that arrives meanwhile is read and thrown away, so requests sent before the close
  // are lost. Only end of stream or a read error counts as closed.
  while (waitReadable(connection_.get(), deadline)) {
    const auto got = platform::readSome(connection_.get(), &byte, 1);
    if (!got || got.value() == 0) return true;
  }
  return false;
}

void FakeServiceServer::sendRaw(std::string_view bytes) const {
  // A connection the agent closed takes nothing more; the test sees that elsewhere.
  platform::sendAll(connection_.get(), bytes);
}

void FakeServiceServer::send(const HlmMsg& message) const {
  sendRaw(frame(message.SerializeAsString()));
}

// Copies opcode and client_data so the agent can match the answer to its request. fill runs last
// and may overwrite any of these fields.
void FakeServiceServer::reply(const HlmMsg& request,
                              const std::function<void(HlmMsg&)>& fill) const {
  HlmMsg answer;
  answer.set_type(HLM_MSG_RESPONSE);
  answer.set_opcode(request.opcode());
  answer.set_client_data(request.client_data());
  if (fill) fill(answer);
  send(answer);
}

void FakeServiceServer::closeConnection() {
  connection_.reset();
  decoder_.reset();
}

// An explicit length lets a test announce a size that differs from the payload. For example,
// frame("abc", 10) gives a header for 10 followed by only 3 bytes.
std::string FakeServiceServer::frame(std::string_view payload,
                                     std::optional<std::uint32_t> length) {
  const auto header =
      common::ServiceFrame::header(length.value_or(static_cast<std::uint32_t>(payload.size())));
  std::string bytes(header.begin(), header.end());
  bytes.append(payload);
  return bytes;
}

}  // namespace quillet::testing
