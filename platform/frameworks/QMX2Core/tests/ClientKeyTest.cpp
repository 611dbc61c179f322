/*
 * Checks that ClientKey serialization round-trips and that fromData refuses input it did not
 * produce.
 */
#include <gtest/gtest.h>

#include "platform/frameworks/QMX2Core/ClientKey.h"

namespace platform::frameworks::qmx2core {
namespace {

TEST(ClientKeyTest, DataReadsBackAsTheSameKeyWhateverTheBytes) {
  // The materials cover the empty string, one byte, NUL, 0xFF and a newline, and 4096 bytes.
  for (const std::string& material : {std::string(), std::string("k"),
                                      std::string("\0\x01\xFF\n", 4), std::string(4096, '\x80')}) {
    const ClientKey key(material);
    EXPECT_EQ(ClientKey::fromData(key.data()), key);
  }
}

TEST(ClientKeyTest, DataThatIsNoSerializedKeyReadsAsNone) {
  for (const std::string& data : {std::string(), std::string("QCK"), std::string("QCK\x02key", 7),
                                  std::string("plain text"), std::string("\0QCK\x01", 5)}) {
    // Each input must read as no key at all.
    EXPECT_FALSE(ClientKey::fromData(data)) << data;
  }
}

}  // namespace
}  // namespace platform::frameworks::qmx2core
