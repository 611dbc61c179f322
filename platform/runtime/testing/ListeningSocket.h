#pragma once

#include <string>

namespace platform::testing {

// True once a local stream socket bound at `path` listens. Its file exists from the bind
// on, a moment before its owner listens, and a connection in between is turned away: a
// test that starts a client once the file is there can lose that race on a loaded machine.
// Asked of the system's socket table, so the owner sees no connection of the test's.
bool socketListening(const std::string& path);

}  // namespace platform::testing
