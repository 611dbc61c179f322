// Feeds arbitrary bytes, as a peer would send them, to the bounded property-list reader
// with small limits. Whatever passes its measuring reaches the list library, which must
// neither crash nor build more than the limits allow; whatever it accepts is within
// the looser limits of files too. (Writing back is the plain reader's target's
// business.)
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/runtime/BoundedPropertyListReader.h"
#include "platform/runtime/PropertyList.h"

namespace {

constexpr platform::PropertyListLimits kLimits{
    .maxBytes = 64 * 1024, .maxDepth = 16, .maxObjects = 4096};

// The objects of `value` as a reader counts them: every value and every key.
std::size_t objectsOf(const platform::PropertyValue& value, std::size_t depth,
                      std::size_t& deepest) {
  deepest = depth > deepest ? depth : deepest;
  std::size_t count = 1;
  if (const auto* array = value.asArray()) {
    for (const auto& element : *array) count += objectsOf(element, depth + 1, deepest);
  } else if (const auto* dictionary = value.asDictionary()) {
    for (const auto& [key, element] : *dictionary) {
      count += 1 + objectsOf(element, depth + 1, deepest);
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto value = platform::BoundedPropertyListReader(kLimits).read(bytes);
  if (!value) return 0;
  std::size_t deepest = 0;
  // A dictionary's repeated key keeps one entry, so the value holds at most what was
  // counted.
  if (objectsOf(value.value(), 1, deepest) > kLimits.maxObjects || deepest > kLimits.maxDepth) {
    std::abort();
  }
  if (!platform::PropertyList::parse(bytes)) std::abort();
  return 0;
}
