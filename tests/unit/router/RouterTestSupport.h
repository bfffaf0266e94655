// RouterTestSupport - a temporary directory and a view of the main log for
// the router tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/LogPaths.h"

namespace qelta::test {

class TempDir {
 public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qelta-router-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
    std::string path_;
};

// Sends the logs into a temporary directory for the life of the object and
// shows what was logged meanwhile (entries held from before are skipped).
class LogCapture {
 public:
    LogCapture() {
        SetLogPaths(dir_.Path());
        mainStart_ = Read(dir_.File("QELTA.LOG")).size();
        errorStart_ = Read(dir_.File("ERRORS.LOG")).size();
    }
    ~LogCapture() { SetLogPaths(""); }
    std::string MainLog() const { return Read(dir_.File("QELTA.LOG")).substr(mainStart_); }
    std::string ErrorLog() const { return Read(dir_.File("ERRORS.LOG")).substr(errorStart_); }

 private:
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir dir_;
    size_t mainStart_ = 0;
    size_t errorStart_ = 0;
};

}  // namespace qelta::test
