// RouterTestSupport - a view of the logs for the router tests, and the
// scratch directory (TempDir) they share with the platform tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "core/LogPaths.h"
#include "unit/platform/TempDir.h"

namespace qelta::test {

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
