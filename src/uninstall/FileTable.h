// FileTable - which files the uninstaller deletes, by option.
//
// One table of rows drives every deletion: a pattern, the option bits it
// belongs to (63 applies whatever is chosen), an optional subdirectory of
// the base directory, and whether the row applies once there or inside
// every marked subdirectory (one holding the marker file the server keeps
// in each mailbox and list directory). Names match without case.
//
// Every directory is entered by descriptor without following links, so a
// link inside the base directory can never lead a deletion outside it;
// entries beginning with "." and directories are never deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelta {

// Bits of the option mask.
inline constexpr uint32_t kOptSoftware = 1;
inline constexpr uint32_t kOptRegistry = 2;
inline constexpr uint32_t kOptLogs = 4;
inline constexpr uint32_t kOptConfig = 8;
inline constexpr uint32_t kOptPending = 16;
inline constexpr uint32_t kOptCustom = 32;
inline constexpr uint32_t kOptAll = 63;

enum class RowPlace {
    Base,       // pattern in the base directory, or in its subdirectory
    Mailboxes,  // inside every marked subdirectory of the base directory
    Lists,      // inside every marked subdirectory of HouseKeeper/MailList
};

struct FileRow {
    uint32_t bits;
    RowPlace place;
    const char* subdir;   // "" or a directory under the base directory (Base rows)
    const char* pattern;
};

// The rows in the order they are applied.
const std::vector<FileRow>& FileTableRows();

bool RowApplies(const FileRow& row, uint32_t mask);

// A file that stayed, and the error that kept it.
struct RemoveFailure {
    std::string path;
    uint32_t error = 0;
};

struct FileTableResult {
    bool incomplete = false;              // a file could not be deleted
    std::vector<std::string> removed;     // paths relative to the base directory ("dir/" for a directory)
    std::vector<RemoveFailure> failures;
};

// Applies the table to baseDir (an absolute path) for mask. progress is
// called after the base rows, the mailbox rows and the list rows (0, 1, 2).
using FileTableProgress = void (*)(int stage, void* context);
FileTableResult ApplyFileTable(const std::string& baseDir, uint32_t mask,
                               FileTableProgress progress = nullptr, void* context = nullptr);

}  // namespace qelta
