#include "FakeServiceServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace quillet::testing {
namespace {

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
  std::filesystem::create_directories(std::filesystem::path(socketPath_).parent_path());
  ::unlink(socketPath_.c_str());
  listener_ = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 8) != 0) {
    listener_.reset();
  }
}

FakeServiceServer::~FakeServiceServer() { ::unlink(socketPath_.c_str()); }

bool FakeServiceServer::accept(std::chrono::milliseconds limit) {
  if (!waitReadable(listener_.get(), std::chrono::steady_clock::now() + limit)) return false;
  connection_ = platform::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return connection_.valid();
}

bool FakeServiceServer::readExactly(char* buffer, std::size_t size,
                                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::size_t done = 0; done < size;) {
    if (!waitReadable(connection_.get(), deadline)) return false;
    const ssize_t n = ::recv(connection_.get(), buffer + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<HlmMsg> FakeServiceServer::receive(std::chrono::milliseconds limit) {
  unsigned char header[8];
  if (!readExactly(reinterpret_cast<char*>(header), sizeof header, limit)) return std::nullopt;
  if (std::memcmp(header, "\xAA\xBB\xCC\xDD", 4) != 0) return std::nullopt;
  const std::uint32_t length = (std::uint32_t{header[4]} << 24) | (std::uint32_t{header[5]} << 16) |
                               (std::uint32_t{header[6]} << 8) | header[7];
  std::string payload(length, '\0');
  if (!readExactly(payload.data(), length, limit)) return std::nullopt;
  HlmMsg message;
  if (!message.ParseFromString(payload)) return std::nullopt;
  return message;
}

bool FakeServiceServer::waitForIncoming(std::chrono::milliseconds limit) const {
  return waitReadable(connection_.get(), std::chrono::steady_clock::now() + limit);
}

bool FakeServiceServer::waitForClose(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char byte = 0;
  while (waitReadable(connection_.get(), deadline)) {
    if (::recv(connection_.get(), &byte, 1, 0) <= 0) return true;
  }
  return false;
}

void FakeServiceServer::sendRaw(std::string_view bytes) const {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::send(connection_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void FakeServiceServer::send(const HlmMsg& message) const {
  sendRaw(frame(message.SerializeAsString()));
}

void FakeServiceServer::reply(const HlmMsg& request,
                              const std::function<void(HlmMsg&)>& fill) const {
  HlmMsg answer;
  answer.set_type(HLM_MSG_RESPONSE);
  answer.set_opcode(request.opcode());
  answer.set_client_data(request.client_data());
  if (fill) fill(answer);
  send(answer);
}

void FakeServiceServer::closeConnection() { connection_.reset(); }

std::string FakeServiceServer::frame(std::string_view payload,
                                     std::optional<std::uint32_t> length) {
  const std::uint32_t announced = length.value_or(static_cast<std::uint32_t>(payload.size()));
  std::string bytes = "\xAA\xBB\xCC\xDD";
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<char>(announced >> shift));
  }
  bytes.append(payload);
  return bytes;
}

}  // namespace quillet::testing
