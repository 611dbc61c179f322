#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/ArchiveValue.h"

namespace platform {

// The byte form in which structured values cross between processes: the magic "VYKA",
// a format version, then one value, every value led by a tag that names its type
// (null, false, true, signed and unsigned integer, real, text, data, date, array,
// dictionary, object). Numbers, lengths and counts are big-endian; a dictionary's keys
// and an object's fields are in ascending byte order without repeats, so every value
// has exactly one form.
//
// Decoding reads only the object kinds its caller allows, checks every tag, length and
// count against what is left and against the limits below, reads text only as UTF-8 and
// takes no bytes after the value: damaged, foreign or hostile bytes decode to nothing,
// never to part of a value. Encoding refuses what decoding would refuse, so nothing is
// sent in a form that cannot be read back.
class KeyedArchive {
 public:
  // Bounds on hostile input: the whole archive, the nesting of containers and objects
  // (the top value is at depth 1), and the number of values in the tree, so that neither
  // memory nor the decoder's recursion follows an announced size unchecked.
  static constexpr std::size_t kMaxArchiveSize = 1 << 20;
  static constexpr std::size_t kMaxDepth = 32;
  static constexpr std::size_t kMaxValues = 1 << 16;
  static constexpr std::size_t kMaxKindLength = 256;

  // Nothing for text (values, keys, kinds) that is not UTF-8, an empty or over-long
  // kind, or a value beyond the limits.
  static std::optional<std::string> encode(const ArchiveValue& value);

  // Nothing unless `bytes` are exactly one archive within the limits whose objects are
  // all of kinds in `allowedKinds`.
  static std::optional<ArchiveValue> decode(std::string_view bytes,
                                            const std::vector<std::string_view>& allowedKinds);
};

}  // namespace platform
