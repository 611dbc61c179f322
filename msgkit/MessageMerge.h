#pragma once

#include <google/protobuf/message.h>

namespace msgkit {

// Merging one message into another of the same type: set singular fields replace,
// lists append, nested messages merge field by field, unknown fields append.
class MessageMerge {
 public:
  // `from` may be `into` itself: it is copied first then, where protobuf's own merge
  // would abort.
  static void merge(const google::protobuf::Message& from, google::protobuf::Message& into);

  // True when the message has no field set and no unknown field: merging it changes
  // nothing.
  static bool isEmpty(const google::protobuf::Message& message);
};

}  // namespace msgkit
