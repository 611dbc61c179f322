#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <ostream>

namespace msgkit {

// Writing and sizing for every generated message type. Fields go out in field-number
// order, unknown fields last. Sizes are computed afresh on every call, so a length
// prefix can never disagree with the bytes that follow it.
class MessageOutput {
 public:
  // The encoded size; throws Error (tooLarge) beyond 2,147,483,647 bytes.
  static std::int32_t serializedSize(const google::protobuf::Message& message);
  // Throws Error (writeFailed) when the stream refuses bytes; what was written stays.
  static void writeTo(const google::protobuf::Message& message,
                      google::protobuf::io::CodedOutputStream& output);
  // The standard delimited form: the size as a varint, then the message.
  static void writeDelimitedTo(const google::protobuf::Message& message, std::ostream& output);
};

}  // namespace msgkit
