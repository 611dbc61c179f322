// Feeds arbitrary bytes as a stream of delimited records through both delimited entry
// points. Read one at a time or all at once, the records must agree, and what reads
// must write back delimited and read again to the same records. A length prefix that
// announces more than the stream holds must fail without taking that much memory
// (libFuzzer's allocation limit reports it).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit_fixture.pb.h"
#include "msgkit/Error.h"

namespace {

using msgkit::fixture::Kinds;

// The records read one call after another, or nothing when a read fails.
std::optional<std::vector<Kinds>> readOneByOne(const std::string& bytes) {
  std::istringstream stream(bytes);
  std::vector<Kinds> records;
  try {
    while (auto record = Kinds::parseDelimitedFrom(stream)) records.push_back(std::move(*record));
  } catch (const msgkit::Error&) {
    return std::nullopt;
  }
  return records;
}

std::optional<std::vector<Kinds>> readAll(const std::string& bytes) {
  std::istringstream stream(bytes);
  try {
    return Kinds::parseArrayDelimitedFrom(stream);
  } catch (const msgkit::Error&) {
    return std::nullopt;
  }
}

// Compared as bytes: a NaN read from the wire equals nothing, not even itself.
std::vector<std::string> encoded(const std::vector<Kinds>& records) {
  std::vector<std::string> out;
  for (const Kinds& record : records) out.push_back(record.SerializeAsString());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto oneByOne = readOneByOne(bytes);
  const auto all = readAll(bytes);
  if (oneByOne.has_value() != all.has_value()) std::abort();
  if (!all) return 0;
  if (encoded(*oneByOne) != encoded(*all)) std::abort();

  std::ostringstream written;
  for (const Kinds& record : *all) record.writeDelimitedTo(written);
  const auto again = readAll(written.str());
  if (!again || encoded(*again) != encoded(*all)) std::abort();
  return 0;
}
