#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/frameworks/HLControllerClient/HLCCredentials.h"

namespace platform::frameworks::hlc {

// The keyed-archive form of a credentials record, for keeping it between runs.
class HLCCredentialsArchive {
 public:
  static constexpr const char* kKind = "HLCCredentials";

  // Nothing when the record cannot be archived (text that is not UTF-8).
  static std::optional<std::string> archive(const HLCCredentials& credentials);
  // Nothing unless `bytes` are exactly one such archive.
  static std::shared_ptr<HLCCredentials> unarchive(std::string_view bytes);
};

}  // namespace platform::frameworks::hlc
