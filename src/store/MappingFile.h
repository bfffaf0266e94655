// MappingFile - MAILBOX.MAP: loading and saving the mailbox mappings.
//
// LoadMappings reads any of the three versions and publishes the list;
// SaveMappings writes version 3. A file that cannot be used (unknown version,
// too short for a version, a read error, records whose target may not name a
// mailbox) is copied to MAILBOX.BAD and logged; the records that could be
// read stay in use, and the file is left as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "store/MailboxMapping.h"
#include "store/RecordFile.h"

namespace qelta {

// skipped: records left out for an invalid target.
struct MappingFileContents : RecordFileReport {
    MappingList mappings;
};

// Parses an open MAILBOX.MAP (any version) from its start.
MappingFileContents ReadMappingFile(int fd);

// Loads base/MAILBOX.MAP into a new published list (empty when there is no
// file); false when a file was present but not wholly usable.
bool LoadMappings();
// Writes the list as version 3 (temporary file, fsync, rename); false with
// the last error set when MAILBOX.MAP was not replaced.
bool SaveMappings(const MappingList& list);

// The one way to change the mappings: under ConfigLock, copies the
// published list, applies change, saves the copy and publishes it. Nothing
// is published when change returns false or the save fails (false then).
bool ChangeMappings(const std::function<bool(MappingList&)>& change);

}  // namespace qelta
