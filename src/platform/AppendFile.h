// AppendFile - an append-only log file kept open between entries.
//
// Opening, appending and closing for every line cost more than the line
// (an ext4 close does work of its own), and MAIL.LOG and SUMMARY.LOG get
// several lines for every copy of a message. The file stays open under an
// inotify watch: when it is moved, deleted or replaced (by the housekeeper
// or another program) the watch says so, and the next entry closes it and
// opens the path afresh, as an entry that opened the file itself would
// have done. Asking the watch costs one read that finds nothing, not a
// lookup of the whole path for every line. Without a watch (inotify
// unavailable) the path is looked up before each entry. Not thread-safe:
// each caller holds its log's lock.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qelta {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Appends data with one write(), creating the file with mode when it
    // is missing. False (errno set) when it cannot be opened or written.
    bool Append(const std::string& path, std::string_view data, mode_t mode);
    void Close();

private:
    bool StillThere(const std::string& path);

    int fd_ = -1;
    int watch_ = -1;  // inotify descriptor watching the open file
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

}  // namespace qelta
