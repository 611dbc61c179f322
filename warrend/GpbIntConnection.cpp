#include "GpbIntConnection.h"

#include <chrono>

#include "hlmsg.pb.h"
#include "runtime/SysLog.h"

namespace warrend {

std::shared_ptr<GpbIntConnection> GpbIntConnection::create(ConnectionLoop& loop, int fd,
                                                           std::shared_ptr<platform::Clock> clock) {
  if (fd < 0) return nullptr;
  return std::shared_ptr<GpbIntConnection>(new GpbIntConnection(loop, fd, std::move(clock)));
}

GpbIntConnection::GpbIntConnection(ConnectionLoop& loop, int fd,
                                   std::shared_ptr<platform::Clock> clock)
    : GpbConnection(loop, fd), clock_(std::move(clock)) {}

void GpbIntConnection::send(HlmMsg& reply, const std::optional<std::string>& error) {
  if (error) reply.set_error(*error);
  std::string bytes;
  reply.SerializeToString(&bytes);
  GpbConnection::send(std::move(bytes));
}

void GpbIntConnection::processMsg(const std::uint8_t* data, std::size_t length) {
  HlmMsg request;
  if (!request.ParseFromArray(data, static_cast<int>(length))) {
    platform::syslogLine(LOG_ERR, "GpbIntConnection: Cannot parse message");
    return;
  }
  if (!request.has_type() || request.type() != HLM_MSG_REQUEST) {
    platform::syslogLine(LOG_ERR, "GpbIntConnection: Message has invalid type, expected request");
    return;
  }
  if (!request.has_opcode()) {
    platform::syslogLine(LOG_ERR, "GpbIntConnection: Message doesn't contain op-code");
    return;
  }

  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      clock_->wallNow().time_since_epoch());
  HlmMsg reply;
  reply.set_type(HLM_MSG_RESPONSE);
  reply.set_opcode(request.opcode());
  reply.set_time(static_cast<std::uint64_t>(now.count()));
  reply.set_client_data(request.client_data());

  std::optional<std::string> error;
  switch (request.opcode()) {
    case HLM_REQ_PING:
      break;
    default:
      platform::syslogLine(LOG_INFO, "Unknown request");
      error = "Unknown request opcode";
      break;
  }
  send(reply, error);
}

}  // namespace warrend
