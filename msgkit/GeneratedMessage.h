#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include <concepts>
#include <istream>
#include <string_view>

#include "msgkit/ExtensionRegistry.h"

namespace msgkit {

// What code that holds only a message type can rely on: every generated message type
// parses from a byte buffer, a byte stream and a coded stream, each with or without an
// extension registry, and has its `Builder`.
template <class M>
concept GeneratedMessage = std::derived_from<M, google::protobuf::Message> &&
    requires(std::string_view data, std::istream& stream,
             google::protobuf::io::CodedInputStream& coded, const ExtensionRegistry& registry) {
  typename M::Builder;
  { M::parseFrom(data) } -> std::same_as<M>;
  { M::parseFrom(data, registry) } -> std::same_as<M>;
  { M::parseFrom(stream) } -> std::same_as<M>;
  { M::parseFrom(stream, registry) } -> std::same_as<M>;
  { M::parseFrom(coded) } -> std::same_as<M>;
  { M::parseFrom(coded, registry) } -> std::same_as<M>;
};

}  // namespace msgkit
