/*
 * Checks that Message::encode and Message::decode carry calls and replies across intact. The
 * checks go through plain values, nulls, and dictionary keys that look like the wire's own escape
 * forms. They confirm decode refuses envelopes that no sender would write, and that encode fails
 * with the same error code that decode's read limits would give. The helpers call and reply build
 * the messages, and expectSame compares all five fields, so a failure names the field that
 * differs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime/PropertyList.h"
#include "platform/xpc/Message.h"

namespace platform::xpc {
namespace {

using Dictionary = PropertyValue::Dictionary;
using Array = PropertyValue::Array;

// Leaves kind at Message's default, so only method, body and replyId are set; a nullopt replyId
// makes a call that asks for no reply.
Message call(std::string method, PropertyValue body, std::optional<std::uint64_t> replyId) {
  Message message;
  message.method = std::move(method);
  message.body = std::move(body);
  message.replyId = replyId;
  return message;
}

// The error defaults to none, so a reply carries either a body alone or a body with an error.
Message reply(std::uint64_t replyId, PropertyValue body, std::optional<Error> error = {}) {
  Message message;
  message.kind = Message::Kind::reply;
  message.replyId = replyId;
  message.body = std::move(body);
  message.error = std::move(error);
  return message;
}

void expectSame(const Message& decoded, const Message& original) {
  EXPECT_EQ(decoded.kind, original.kind);
  EXPECT_EQ(decoded.method, original.method);
  // The body's description is printed because a property value tree is hard to read from the raw
  // failure output.
  EXPECT_EQ(decoded.body, original.body) << decoded.body.description();
  EXPECT_EQ(decoded.replyId, original.replyId);
  EXPECT_EQ(decoded.error, original.error);
}

TEST(MessageTest, CallsAndRepliesComeBackAsTheyWereSent) {
  Error failure = Error::posix(EMSGSIZE);
  // The error's userInfo holds a key shaped like the null marker, so the escaping is checked
  // inside errors as well as bodies.
  failure.userInfo = {{"$null", PropertyValue()}};
  // The cases cover a call with a null body and no reply id, an empty array with id 1, the largest
  // reply id UINT64_MAX, a reply dictionary of nulls, raw data, and a reply carrying an error.
  const Message messages[] = {
      call("transitionConnected", PropertyValue(), std::nullopt),
      call("processInfoArguments", Array{}, 1),
      call("ypm", Array{"https://example.com/", true}, UINT64_MAX),
      reply(7, Dictionary{{"url", PropertyValue()}, {"error", PropertyValue()}}),
      reply(8, PropertyValue::Data{0, 1, 2}),
      reply(9, PropertyValue(), failure),
  };
  for (const Message& message : messages) {
    const auto payload = Message::encode(message);
    // ASSERT rather than EXPECT, because value() on a failed result must not be reached.
    ASSERT_TRUE(payload.ok());
    const auto decoded = Message::decode(payload.value());
    ASSERT_TRUE(decoded) << message.method;
    expectSame(*decoded, message);
  }
}

TEST(MessageTest, NullsAndKeysThatLookLikeTheirWireFormStayApart) {
  // Every value here is a different one, and must come back as itself.
  const PropertyValue values[] = {
      PropertyValue(),
      Dictionary{{"$null", true}},
      Dictionary{{"$null", PropertyValue()}},
      Dictionary{{"$$null", true}},
      Dictionary{{"$", 1}, {"$$", 2}, {"plain", Array{PropertyValue(), 1}}},
      Array{Dictionary{{"$null", true}, {"other", 1}}},
      Dictionary{{"date", Clock::WallTime(std::chrono::seconds(1'700'000'000))}},
  };
  // Each value travels as the body of a call with reply id 1, and the check compares only the
  // body.
  for (const PropertyValue& value : values) {
    const auto decoded = Message::decode(Message::encode(call("m", value, 1)).value());
    ASSERT_TRUE(decoded) << value.description();
    EXPECT_EQ(decoded->body, value) << value.description();
  }
}

// Each payload differs from one of two good envelopes in a single way, or is not a binary
// dictionary at all, and decode must return nothing for every one.
TEST(MessageTest, PayloadsThatNoSenderWritesAreRefused) {
  // Serializes a hand-built envelope into the binary form that senders write.
  const auto bytes = [](const PropertyValue& envelope) {
    return *PropertyList::serialize(envelope, PropertyList::Format::Binary);
  };
  const Dictionary goodCall{{"kind", "call"}, {"method", "m"}, {"body", 1}};
  const Dictionary goodReply{{"kind", "reply"}, {"replyId", 1}, {"body", 1}};
  // Both good envelopes decode, so each refusal below comes from the one change made to it.
  ASSERT_TRUE(Message::decode(bytes(goodCall)));
  ASSERT_TRUE(Message::decode(bytes(goodReply)));
  // Takes the envelope by value so each call edits its own copy: it sets key to value, or erases
  // key when value is nullopt.
  const auto changed = [](Dictionary envelope, const char* key,
                          std::optional<PropertyValue> value) {
    if (value) {
      envelope[key] = *value;
    } else {
      envelope.erase(key);
    }
    return PropertyValue(envelope);
  };

  // In order: empty and non-property-list bytes, an array as the envelope, an unknown or missing
  // kind, a missing or non-string method, a missing body, a negative or string replyId, a reply
  // without replyId or body, a reply error dictionary holding only a domain and a code, and an
  // error that is a string.
  const std::vector<std::string> payloads = {
      "",
      "not a property list",
      bytes(Array{"call"}),
      bytes(changed(goodCall, "kind", "other")),
      bytes(changed(goodCall, "kind", std::nullopt)),
      bytes(changed(goodCall, "method", std::nullopt)),
      bytes(changed(goodCall, "method", 1)),
      bytes(changed(goodCall, "body", std::nullopt)),
      bytes(changed(goodCall, "replyId", -1)),
      bytes(changed(goodCall, "replyId", "1")),
      bytes(changed(goodReply, "replyId", std::nullopt)),
      bytes(changed(goodReply, "body", std::nullopt)),
      bytes(changed(goodReply, "error", Dictionary{{"domain", "D"}, {"code", 1}})),
      bytes(Dictionary{{"kind", "reply"}, {"replyId", 1}, {"error", "not an error"}}),
      // Wire forms that only a hand could make: a bare escape, a marker that is not true.
      bytes(changed(goodCall, "body", Dictionary{{"$x", 1}})),
      bytes(changed(goodCall, "body", Dictionary{{"$null", false}})),
      // Every sender writes the binary form.
      *PropertyList::serialize(goodCall, PropertyList::Format::Xml),
  };
  for (const std::string& payload : payloads) {
    // The size is printed rather than the payload, since most payloads are binary.
    EXPECT_FALSE(Message::decode(payload)) << payload.size();
  }
}

// Arrays nested `levels` deep around `inner`.
PropertyValue nested(std::size_t levels, PropertyValue inner) {
  // Each pass wraps the value in a one-element array; for example, levels 2 around 1 gives [[1]].
  for (std::size_t i = 0; i < levels; ++i) inner = Array{std::move(inner)};
  return inner;
}

// Encode must refuse a body that decode would refuse, returning the error code decode would give,
// so a sender learns of the problem instead of its peer.
TEST(MessageTest, WhatTheReceiverWouldRefuseIsRefusedToTheSender) {
  // The envelope is the outermost level and the body the second; a null travels as a
  // dictionary, one level more.
  const std::size_t bodyLevels = Message::kReadLimits.maxDepth - 1;
  struct Case {
    const char* name;
    PropertyValue body;
    // Zero means encode must succeed and the body must come back unchanged; any other value is the
    // errno encode must fail with.
    long code;
  } cases[] = {
      {"nested to the limit", nested(bodyLevels - 1, 1), 0},
      {"nested past the limit", nested(bodyLevels, 1), ELOOP},
      {"a null nested to the limit", nested(bodyLevels - 2, PropertyValue()), 0},
      {"a null nested past the limit", nested(bodyLevels - 1, PropertyValue()), ELOOP},
      // Few bytes, as the writer shares the one value, but a million references.
      {"objects past the limit", Array(Message::kReadLimits.maxObjects, true), E2BIG},
      {"bytes past the limit", PropertyValue::Data(Message::kReadLimits.maxBytes), EMSGSIZE},
  };
  for (const Case& c : cases) {
    const auto payload = Message::encode(call("m", c.body, 1));
    // Failing cases stop here and check only the code, since there is no payload to decode.
    if (c.code != 0) {
      ASSERT_FALSE(payload.ok()) << c.name;
      EXPECT_EQ(payload.error().code, c.code) << c.name;
      continue;
    }
    // The streamed description is built only when the assertion fails, which is when payload holds
    // an error.
    ASSERT_TRUE(payload.ok()) << c.name << ": " << payload.error().fullDescription();
    const auto decoded = Message::decode(payload.value());
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->body, c.body) << c.name;
  }
}

}  // namespace
}  // namespace platform::xpc
