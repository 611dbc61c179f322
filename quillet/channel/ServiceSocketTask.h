#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hlmsg.pb.h"

namespace quillet {

// One request to the daemon with the blocks that receive its outcome. Created by the
// proxy, then owned (through std::shared_ptr) by the socket's task lists until it ends
// with exactly one call of onResponse or onError (when that block is set).
//
// The blocks are set before the task is handed to ServiceSocket::send() and are not
// changed afterwards; the message they receive lives only for the call.
class ServiceSocketTask {
 public:
  using ReplyBlock = std::function<void(ServiceSocketTask& task, const HlmMsg& message)>;
  // `text` is empty when the failure has none.
  using ErrorBlock = std::function<void(int code, const std::string& text)>;

  explicit ServiceSocketTask(HlmMsgOpcode opcode);
  ServiceSocketTask(const ServiceSocketTask&) = delete;
  ServiceSocketTask& operator=(const ServiceSocketTask&) = delete;

  // The request itself, for the creator to fill in.
  HlmMsg& request() { return request_; }
  const HlmMsg& request() const { return request_; }

  // 0 until the socket sends the task; then an id unique among live tasks.
  std::uint64_t taskId() const { return taskId_; }
  void setTaskId(std::uint64_t taskId) { taskId_ = taskId; }

  // Each progress reply (the task stays outstanding).
  const ReplyBlock& onProgress() const { return onProgress_; }
  void setOnProgress(ReplyBlock block) { onProgress_ = std::move(block); }
  // The final reply without an error.
  const ReplyBlock& onResponse() const { return onResponse_; }
  void setOnResponse(ReplyBlock block) { onResponse_ = std::move(block); }
  // The failure, once.
  const ErrorBlock& onError() const { return onError_; }
  void setOnError(ErrorBlock block) { onError_ = std::move(block); }

 private:
  HlmMsg request_;
  std::uint64_t taskId_ = 0;
  ReplyBlock onProgress_;
  ReplyBlock onResponse_;
  ErrorBlock onError_;
};

}  // namespace quillet
