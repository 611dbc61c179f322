#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/ArchiveValue.h"
#include "platform/runtime/Error.h"

namespace platform {

// An Error in keyed-archive form: an object of kind "Error" with the fields "domain"
// (text), "code" (integer), "description" (text), "userInfo" (dictionary) and
// "underlying" (an "Error" object, or null when there is none).
class ErrorArchive {
 public:
  static constexpr std::string_view kKind = "Error";

  static ArchiveValue::Object object(const Error& error);
  // Nothing unless `value` is an "Error" object whose fields have those types; fields it
  // does not know are passed over. A missing description, user information or
  // underlying error is empty.
  static std::optional<Error> fromObject(const ArchiveValue& value);

  // The archive's bytes; nothing when the error cannot be archived (text that is not
  // UTF-8, beyond the archive's limits).
  static std::optional<std::string> archive(const Error& error);
  // Nothing unless `bytes` are an archived error and only that.
  static std::optional<Error> unarchive(std::string_view bytes);
};

}  // namespace platform
