// Any local process of the user may write to the update socket: whatever bytes arrive,
// in whatever pieces, the agent must either refuse them or hand the script words that
// hold no separator and no control character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "upwarden/LineBuffer.h"
#include "upwarden/ScriptArguments.h"

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the rest arrives in.
  const std::size_t piece = data[0] % 16 + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  upwarden::LineBuffer buffer;
  while (!input.empty() && !buffer.complete() && !buffer.full()) {
    const auto space = buffer.freeSpace();
    const std::size_t taken = std::min({piece, space.size(), input.size()});
    std::copy_n(input.begin(), taken, space.begin());
    buffer.commit(taken);
    input.remove_prefix(taken);
  }
  if (!buffer.complete()) return 0;
  const std::string_view line = buffer.line();
  if (line.size() >= upwarden::LineBuffer::kCapacity) std::abort();
  const auto words = upwarden::scriptArguments(line);
  if (!words) {
    if (std::none_of(line.begin(), line.end(), [](char c) {
          return c != '\t' && isControl(static_cast<unsigned char>(c));
        })) {
      std::abort();
    }
    return 0;
  }
  std::size_t letters = 0;
  for (const std::string& word : *words) {
    if (word.empty()) std::abort();
    for (const char c : word) {
      if (c == ' ' || isControl(static_cast<unsigned char>(c))) std::abort();
    }
    letters += word.size();
  }
  if (letters > line.size()) std::abort();
  return 0;
}
