/*
 * Tests that the hardware UUID string comes back as it is and is converted to 16 bytes in the
 * order its hex digits appear. Empty, short, non-hex or overlong strings give a value-initialized
 * array.
 */
#include <gtest/gtest.h>

#include "platform/sysinfo/FakeHostFacts.h"
#include "quillet/core/Guid.h"

namespace {

using Bytes = std::array<std::uint8_t, 16>;

TEST(GuidTest, PlatformUuidBecomesSixteenBytesInOrder) {
  platform::FakeHostFacts host;
  host.setHardwareUuid("01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(quillet::Guid::guid(host), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(quillet::Guid::guid16B(host), (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
}

TEST(GuidTest, MissingOrMalformedUuidGivesZeroBytes) {
  platform::FakeHostFacts host;
  // One digit short, non-hex leading characters, and two extra digits: each fails the whole parse,
  // not just part of it.
  for (const char* uuid :
       {"", "01234567-89AB-CDEF-0123-456789ABCDE", "XYZ34567-89AB-CDEF-0123-456789ABCDEF",
        "01234567-89AB-CDEF-0123-456789ABCDEF00"}) {
    host.setHardwareUuid(uuid);
    EXPECT_EQ(quillet::Guid::guid16B(host), Bytes{}) << uuid;
  }
  // For the empty string guid gives nullopt, where guid16B gives the zeroed array.
  host.setHardwareUuid("");
  EXPECT_EQ(quillet::Guid::guid(host), std::nullopt);
}

}  // namespace
