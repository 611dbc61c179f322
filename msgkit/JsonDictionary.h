#pragma once

#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "msgkit/FieldValue.h"

namespace msgkit {

// The JSON dictionary form of a message: one entry per present field (a list only when
// not empty) under the field's JSON key. 64-bit integers travel as decimal text, 32-bit
// integers and floating-point values as numbers, enumerations by their schema names,
// bytes as base64 text, nested messages as dictionaries and lists as arrays. Unknown
// fields have no JSON form. Text that is not valid UTF-8 is held with each invalid
// byte replaced by U+FFFD.
class JsonDictionary {
 public:
  // Throws Error "Uninitialized Message" when a required field is missing.
  static nlohmann::json encode(const google::protobuf::Message& message);

  // Fills the fresh `message` from `dictionary`, field by field in field-number order.
  // A missing key, a key of no field, and a value of the wrong kind are skipped without
  // error. Throws Error for a text that names no case ("Conversion String to Enum has
  // failed."), for a value of the right kind that does not convert (a 64-bit text that
  // is no decimal integer in range, a number beyond a 32-bit field's range, text that is
  // no base64), and for what a nested decode throws; `message` must then be dropped.
  // A schema with `msgkit.json_skips_unconvertible` skips such values instead, and
  // reads a `dictionary` that is no object as one with no entry.
  static void decode(const nlohmann::json& dictionary, google::protobuf::Message& message);

  // Reads JSON text whose top level must be an object. Throws Error (jsonSyntax) when
  // the reader refuses `data`: with the reader's own text when it is no JSON, and when
  // its top level is neither an object nor an array (standard JSON text). Throws
  // "Invalid JSON data" when its top level is an array.
  static nlohmann::json readObject(std::string_view data);

 private:
  static nlohmann::json encodeValue(const FieldValue::Value& value);
  static bool hasAcceptedKind(const nlohmann::json& value,
                              const google::protobuf::FieldDescriptor& field);
  static void decodeValue(const nlohmann::json& value, google::protobuf::Message& message,
                          const google::protobuf::FieldDescriptor& field);
};

}  // namespace msgkit
