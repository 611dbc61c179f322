#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include <istream>
#include <string_view>

#include "msgkit/ExtensionRegistry.h"

namespace msgkit {

// The parse entry points every generated message type offers, over any message. Each
// reads into a fresh `message` and then checks that it is initialised; on a failure it
// throws Error and the caller drops `message`, so no half-read result escapes.
class MessageInput {
 public:
  // The whole byte buffer as one message.
  static void parse(std::string_view data, const ExtensionRegistry& registry,
                    google::protobuf::Message& message);
  // The stream's bytes from its current position to its end as one message.
  static void parse(std::istream& input, const ExtensionRegistry& registry,
                    google::protobuf::Message& message);
  // The coded stream up to its end or current limit as one message.
  static void parse(google::protobuf::io::CodedInputStream& input,
                    const ExtensionRegistry& registry, google::protobuf::Message& message);
  // One record of the standard delimited form (varint length, then that many bytes).
  // Answers false, and reads nothing, when the stream is already at its end; a stream
  // that ends inside a record fails. Consumes exactly the record, so records of one
  // stream can be read one call after another. What a record takes in memory grows
  // with the bytes the stream delivers, not with the length its prefix announces.
  static bool parseDelimited(std::istream& input, const ExtensionRegistry& registry,
                             google::protobuf::Message& message);
};

}  // namespace msgkit
