// RecordFile - the versioned, scrambled record files (USER.LST, MAILBOX.MAP).
//
// Both files are a 4-byte version (scrambled with key 0) followed by records
// of the version's size, record k scrambled with key k mod 256; the file ends
// after the last whole record. This reads and writes that frame; the two
// lists decode and encode their own records. Saving never leaves a moment
// without the file: the new list goes to a temporary file that is fsynced
// and renamed over the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelta {

// Closes a descriptor on every path.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now; false (last error set) when close reports a write error.
    bool Close();

private:
    int fd_;
};

enum class RecordFileStatus {
    Read,        // version known; records up to the first incomplete one
    Missing,     // no file
    Short,       // fewer than 4 bytes: no version
    BadVersion,  // a version this build does not know
    ReadError,   // the file could not be opened or a read failed
};

struct RecordFileContents {
    RecordFileStatus status = RecordFileStatus::Missing;
    uint32_t version = 0;
    uint32_t error = 0;             // system error code for ReadError
    std::vector<std::vector<uint8_t>> records;  // unscrambled images
};

// Reads the frame from an open descriptor; recordSize(version) is 0 for an
// unknown version. On a read error the records read so far are kept.
RecordFileContents ReadRecordFile(int fd, size_t (*recordSize)(uint32_t version));

// Writes version and records to fd; false (last error set) at the first
// failed or short write.
bool WriteRecordFrame(int fd, uint32_t version, const std::vector<std::vector<uint8_t>>& records);

// Texts a save reports with; the formats take the error text.
struct RecordFileTexts {
    const char* errorCreating;   // box
    const char* errorWriting;    // box
    const char* moveFailed;      // log, level -1
};

// Writes dir/tempName (mode 0600), fsyncs it and renames it over
// dir/fileName, then fsyncs dir. On failure the old file is unchanged, the
// error is shown or logged with texts and false is returned (last error set).
bool SaveRecordFile(const std::string& dir, const char* fileName, const char* tempName,
                    uint32_t version, const std::vector<std::vector<uint8_t>>& records,
                    const RecordFileTexts& texts);

// Reads fd's file from its start; false (last error set) on a read error,
// with what was read so far in out.
bool ReadWholeFile(int fd, std::string& out);

// Copies the whole of fd's file to dir/badName so that a file the server
// could not use is never lost; logs keptText or notKeptText at level -1.
void KeepFileAside(int fd, const std::string& dir, const char* badName, const char* keptText,
                   const char* notKeptText);

}  // namespace qelta
