/*
 * Produces binary property list bytes for tests. Objects are written after the "bplist00" header
 * in the order they were added, and each start is recorded in an offset table after them. A
 * 32-byte trailer gives the two widths, the object count, the top object's index and the table's
 * offset. References are object indices, all written at one width sized to the largest index.
 * nestedArrays writes the same layout byte by byte.
 */
#include "platform/runtime/testing/BinaryPropertyListBuilder.h"

#include <cstdint>

namespace platform::testing {
namespace {

// The kinds, used as the high half of an object's marker byte.
constexpr unsigned kAsciiString = 0x5;
constexpr unsigned kArray = 0xA;
constexpr unsigned kDictionary = 0xD;

// The fewest bytes, 1 to 8, that hold `largest`: 0 and 255 take 1, and 256 takes 2.
std::size_t widthFor(std::uint64_t largest) {
  std::size_t width = 1;
  while (width < 8 && (largest >> (8 * width)) != 0) ++width;
  return width;
}

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t width) {
  // Writes the low `width` bytes, most significant first; 0x0102 at width 2 becomes 01 02.
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A marker with its count: in the marker's low half when it fits, else as an integer
// object after it.
void appendMarker(std::string& out, unsigned kind, std::uint64_t count) {
  // A count below 15 fits in the low half: a 3-character string's marker is 0x53. From 15 on, the
  // low half is 0xF and the count follows as an integer object.
  if (count < 0x0F) {
    out.push_back(static_cast<char>((kind << 4) | count));
    return;
  }
  out.push_back(static_cast<char>((kind << 4) | 0x0F));
  out.push_back(static_cast<char>(0x13));  // an integer of 8 bytes
  appendBigEndian(out, count, 8);
}

void appendTrailer(std::string& out, std::size_t offsetWidth, std::size_t referenceWidth,
                   std::uint64_t objectCount, std::uint64_t top, std::uint64_t tableOffset) {
  // Six zero bytes, then the fields, 32 bytes in all.
  out.append(6, '\0');
  out.push_back(static_cast<char>(offsetWidth));
  out.push_back(static_cast<char>(referenceWidth));
  appendBigEndian(out, objectCount, 8);
  appendBigEndian(out, top, 8);
  appendBigEndian(out, tableOffset, 8);
}

}  // namespace

BinaryPropertyListBuilder::Index BinaryPropertyListBuilder::addString(std::string_view ascii) {
  objects_.push_back(Object{kAsciiString, std::string(ascii), {}});
  // An object's index is its position in objects_, and so in the offset table.
  return objects_.size() - 1;
}

BinaryPropertyListBuilder::Index BinaryPropertyListBuilder::addArray(std::vector<Index> elements) {
  objects_.push_back(Object{kArray, {}, std::move(elements)});
  return objects_.size() - 1;
}

BinaryPropertyListBuilder::Index BinaryPropertyListBuilder::addDictionary(
    std::vector<std::pair<Index, Index>> keysAndValues) {
  Object object{kDictionary, {}, {}};
  // All keys come first, then all values in the same order, so key i and its value are the pair
  // count apart.
  for (const auto& [key, value] : keysAndValues) object.references.push_back(key);
  for (const auto& [key, value] : keysAndValues) object.references.push_back(value);
  objects_.push_back(std::move(object));
  return objects_.size() - 1;
}

std::string BinaryPropertyListBuilder::build(Index top) const {
  // With no objects, the width is 1.
  const std::size_t referenceWidth = widthFor(objects_.empty() ? 0 : objects_.size() - 1);
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const Object& object : objects_) {
    // Each object's offset is counted from the start of the output, header included.
    offsets.push_back(out.size());
    if (object.kind == kAsciiString) {
      appendMarker(out, object.kind, object.text.size());
      out += object.text;
      continue;
    }
    const std::size_t count =
        object.kind == kDictionary ? object.references.size() / 2 : object.references.size();
    appendMarker(out, object.kind, count);
    for (const Index reference : object.references) {
      appendBigEndian(out, reference, referenceWidth);
    }
  }
  const std::uint64_t tableOffset = out.size();
  // Every object starts before the table, so a width that holds the table's offset holds all of
  // theirs.
  const std::size_t offsetWidth = widthFor(tableOffset);
  for (const std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetWidth);
  appendTrailer(out, offsetWidth, referenceWidth, objects_.size(), top, tableOffset);
  return out;
}

std::string BinaryPropertyListBuilder::sharedReferenceBomb(std::size_t levels, std::size_t fanout) {
  BinaryPropertyListBuilder builder;
  for (std::size_t level = 0; level < levels; ++level) {
    // Array i holds fanout copies of index i+1, and the last array points at the string added
    // after the loop. With levels 3 and fanout 2, following each reference yields 2×2×2 = 8
    // strings.
    builder.addArray(std::vector<Index>(fanout, level + 1));
  }
  builder.addString("x");
  return builder.build(0);
}

std::string BinaryPropertyListBuilder::nestedArrays(std::size_t levels) {
  // Written directly: a builder object per level would take far more memory than the
  // list.
  const std::size_t width = widthFor(levels);
  std::string out = "bplist00";
  // The reserve counts 1 marker byte and `width` reference bytes per level, plus the table and
  // trailer.
  out.reserve(8 + levels * (1 + 2 * width) + 40);
  for (std::size_t level = 0; level + 1 < levels; ++level) {
    // Every array but the innermost holds one reference, to the next index: marker 0xA1.
    out.push_back(static_cast<char>((kArray << 4) | 1));
    appendBigEndian(out, level + 1, width);
  }
  // The innermost array is empty: marker 0xA0.
  out.push_back(static_cast<char>(kArray << 4));
  const std::uint64_t tableOffset = out.size();
  const std::size_t offsetWidth = widthFor(tableOffset);
  for (std::size_t level = 0; level + 1 < levels; ++level) {
    // Level i starts at 8 + i×(1+width), since each earlier array took a marker and one reference;
    // at width 1 that is 8, 10, 12.
    appendBigEndian(out, 8 + level * (1 + width), offsetWidth);
  }
  appendBigEndian(out, 8 + (levels - 1) * (1 + width), offsetWidth);
  // The top object is 0, the outermost array.
  appendTrailer(out, offsetWidth, width, levels, 0, tableOffset);
  return out;
}

}  // namespace platform::testing
