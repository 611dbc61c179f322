#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/BoundedPropertyListReader.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/PropertyValue.h"
#include "platform/runtime/Result.h"

namespace platform::xpc {

// One message on a connection: a call of a method of the peer's exported object, or the
// reply to an earlier call. On the wire it is a binary property list; values may hold
// nulls (an absent optional argument), which the property-list formats cannot, so they
// travel in an escaped form that only this class reads and writes.
struct Message {
  enum class Kind { call, reply };

  // What a payload may cost, measured before anything is built, and what encode()
  // refuses to write: the bytes a connection carries; nesting far beyond any method's
  // arguments, with the envelope and the wrapping of nulls; and objects as many as a
  // list of that size holds without sharing, so that shared references cannot make it
  // cost more. Only the binary form is read, the one every sender writes: the list
  // library builds XML dictionaries in time that grows with the square of their keys.
  static constexpr PropertyListLimits kReadLimits{
      .maxBytes = 8 * 1024 * 1024, .maxDepth = 64, .maxObjects = 1 << 20, .readsXml = false};

  Kind kind = Kind::call;
  // A call's method name.
  std::string method;
  // A call's arguments, or the value a reply carries.
  PropertyValue body;
  // A call that wants a reply carries the number its reply will name; a reply names
  // the call it answers.
  std::optional<std::uint64_t> replyId;
  // A reply that could not carry its value carries why instead.
  std::optional<Error> error;

  // The payload bytes; EMSGSIZE, E2BIG or ELOOP for a message past kReadLimits, which
  // its receiver would refuse.
  static Result<std::string> encode(const Message& message);
  // Nothing for bytes that are not a message this class wrote or exceed kReadLimits.
  static std::optional<Message> decode(std::string_view payload);
};

}  // namespace platform::xpc
