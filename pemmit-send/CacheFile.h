#pragma once

#include <cstddef>
#include <string>

#include "pemmit-send/TelemetryProto.h"

// The cache file: the bytes of one serialized Envelope and nothing else. Its temporary
// twin is the same path with ".tmp" appended and exists only while a save runs.
namespace pemmit {

// Replaces `envelope` with the cache file's content. False when the file cannot be
// opened or read (nothing is logged and the envelope is left as it was) or cannot be
// parsed (logged; the envelope then holds what was read before the fault, less any
// part that could not be written back and read again). Only a regular file of at most
// `maxBytes` is read, never through a link: anything else counts as a file that cannot
// be opened, and opening never waits (a FIFO in the cache's place is refused).
bool pemmit_load(const std::string& path, std::size_t maxBytes, proto::Envelope* envelope);

// Writes `envelope` to the temporary twin (mode 0600, never through a link) and renames
// it over the cache file, creating the folders above it first. The cache file thus
// always holds a whole envelope: the previous one when this fails.
bool pemmit_save(const std::string& path, const proto::Envelope& envelope);

// Deletes the cache file; a file that is not there is no failure.
void pemmit_remove(const std::string& path);

}  // namespace pemmit
