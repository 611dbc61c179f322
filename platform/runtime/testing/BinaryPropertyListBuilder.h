#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::testing {

// Writes binary property lists object by object, with shared and even circular
// references where a test wants them: what a hostile peer can send, which no writer
// of values produces.
class BinaryPropertyListBuilder {
 public:
  using Index = std::size_t;

  // Each returns the new object's index; references may name objects added later.
  Index addString(std::string_view ascii);
  Index addArray(std::vector<Index> elements);
  Index addDictionary(std::vector<std::pair<Index, Index>> keysAndValues);

  // The list with `top` as its value.
  std::string build(Index top) const;

  // `levels` arrays, each holding the next `fanout` times, the last holding one string:
  // a few hundred bytes that a reader which follows every reference builds into
  // fanout^levels objects.
  static std::string sharedReferenceBomb(std::size_t levels, std::size_t fanout);
  // `levels` arrays each holding the next, the innermost empty: about 7 bytes a level.
  static std::string nestedArrays(std::size_t levels);

 private:
  struct Object {
    unsigned kind = 0;  // the marker's high half
    std::string text;
    std::vector<Index> references;
  };

  std::vector<Object> objects_;
};

}  // namespace platform::testing
