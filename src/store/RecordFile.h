// RecordFile - the versioned, scrambled record files (USER.LST, MAILBOX.MAP).
//
// Both files are a 4-byte version (scrambled with key 0) followed by records
// of the version's size, record k scrambled with key k mod 256; the file ends
// after the last whole record. This reads and writes that frame, and loads
// and saves the files the same way for both; the two lists decode and encode
// their own records. A file that cannot be used is copied aside, never
// overwritten. Saving never leaves a moment without the file: the new list
// goes to a temporary file that is fsynced and renamed over the old one.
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

// What reading a file found; the lists add their records beside it.
struct RecordFileReport {
    RecordFileStatus status = RecordFileStatus::Missing;
    uint32_t version = 0;
    uint32_t error = 0;              // system error code for ReadError
    std::vector<uint32_t> skipped;   // record numbers (from 0) add refused
};

// Takes one unscrambled record image of `version`; false leaves it out.
using RecordSink = std::function<bool(uint32_t version, const std::vector<uint8_t>& image)>;

// Reads the frame from an open descriptor and hands each whole record to
// add; recordSize(version) is 0 for an unknown version. On a read error the
// records read so far have been handed over.
RecordFileReport ReadRecordFile(int fd, size_t (*recordSize)(uint32_t version),
                                const RecordSink& add);

// dir/name, in the spelling the file already has on disk (one copied from a
// case-insensitive system is read and replaced rather than shadowed).
std::string RecordFilePath(const std::string& dir, const char* name);

// Texts a load reports with.
struct RecordLoadTexts {
    const char* badVersion;     // box; takes the version (int32_t)
    const char* errorReading;   // box; takes the error text
    const char* recordSkipped;  // log, level -1; takes the record number
    const char* badName;        // the copy a file that cannot be used is kept as
    const char* kept;           // log, level -1; takes the copy's path
    const char* notKept;        // log, level -1; takes the copy's path and the error text
};

struct RecordLoadResult {
    RecordFileStatus status = RecordFileStatus::Missing;
    bool usable = true;   // false: the file was present but not wholly usable
};

// Opens dir/fileName and has parse read it. A file that is present but not
// wholly usable (no whole version, an unknown version, a read error, records
// left out) is reported with texts and copied to badName, so it is never
// lost; the caller goes on with what parse could read.
RecordLoadResult LoadRecordFile(const std::string& dir, const char* fileName,
                                const std::function<const RecordFileReport&(int fd)>& parse,
                                const RecordLoadTexts& texts);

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
// dir/fileName (its existing spelling), then fsyncs dir. On failure the old file is unchanged, the
// error is shown or logged with texts and false is returned (last error set).
bool SaveRecordFile(const std::string& dir, const char* fileName, const char* tempName,
                    uint32_t version, const std::vector<std::vector<uint8_t>>& records,
                    const RecordFileTexts& texts);

// Reads fd's file from its start; false (last error set) on a read error,
// with what was read so far in out.
bool ReadWholeFile(int fd, std::string& out);

// Reads fd's file from its start; false (last error set) on a read error,
// with what was read so far in out.
bool ReadWholeFile(int fd, std::string& out);

}  // namespace qelta
