#pragma once

namespace platform::frameworks::keychain {

// Which keychain a component's items live in: the user's own or the machine's.
enum class KeychainVariant { kUser, kSystem };

}  // namespace platform::frameworks::keychain
