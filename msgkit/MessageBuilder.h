#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include "msgkit/ExtensionRegistry.h"

namespace msgkit {

// The generic message builder: what code that holds a builder of a message type it does
// not know can do with it. Every generated `Builder` is one, and each message type's
// `classBuilder` hands out a new builder typed as this. Every operation here works on
// the message under construction, which the builder answers through
// `internalGetResult`; the generated builders offer the same operations under their own
// type, so that calls chain.
class MessageBuilder {
 public:
  virtual ~MessageBuilder() = default;

  // The message under construction itself, not a copy. Changing it changes what the
  // builder builds.
  virtual google::protobuf::Message& internalGetResult() = 0;
  virtual const google::protobuf::Message& internalGetResult() const = 0;

  // False while a required field of the message is missing.
  bool isInitialized() const;

  // Starts over from a message with no field set.
  MessageBuilder& clear();

  // Reads one encoded message from `input` and merges it in; without a registry an
  // empty one is used. A read that fails throws Error and leaves the builder as it was.
  MessageBuilder& mergeFrom(google::protobuf::io::CodedInputStream& input);
  MessageBuilder& mergeFrom(google::protobuf::io::CodedInputStream& input,
                            const ExtensionRegistry& registry);

  // The unknown fields of the message under construction, read, replaced or merged
  // as a whole. `fields` may be the builder's own set.
  const google::protobuf::UnknownFieldSet& unknownFields() const;
  MessageBuilder& setUnknownFields(const google::protobuf::UnknownFieldSet& fields);
  MessageBuilder& mergeUnknownFields(const google::protobuf::UnknownFieldSet& fields);

 protected:
  MessageBuilder() = default;
  MessageBuilder(const MessageBuilder&) = default;
  MessageBuilder(MessageBuilder&&) = default;
  MessageBuilder& operator=(const MessageBuilder&) = default;
  MessageBuilder& operator=(MessageBuilder&&) = default;
};

}  // namespace msgkit
