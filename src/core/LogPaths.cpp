// LogPaths - the fixed names of the log files in the base directory.
#include "core/LogPaths.h"

#include <mutex>

#include "core/Locks.h"
#include "core/LogWriter.h"
#include "platform/FileSystem.h"

namespace qelta {

namespace {

// Keeps one process-wide set of log paths, created on first use and handed out by reference. The
// setter replaces the set while holding LogLock, then has the entries held since start-up written,
// so the paths are in place before that write begins. The getter takes no lock.
LogPaths& Paths() {
    static LogPaths paths;
    return paths;
}

}  // namespace

void SetLogPaths(const std::string& baseDir) {
    {
        std::lock_guard<std::recursive_mutex> lock(LogLock());
        LogPaths& p = Paths();
        if (baseDir.empty()) {
            // A fresh LogPaths has eight empty strings, which drops the paths of an earlier call
            // too.
            p = LogPaths{};
        } else {
            p.Main = JoinPath(baseDir, "QELTA.LOG");
            p.Errors = JoinPath(baseDir, "ERRORS.LOG");
            p.Pop3Client = JoinPath(baseDir, "POP3CLT.LOG");
            p.Pop3Server = JoinPath(baseDir, "POP3SVR.LOG");
            p.SmtpClient = JoinPath(baseDir, "SMTPCLT.LOG");
            p.SmtpServer = JoinPath(baseDir, "SMTPSVR.LOG");
            p.LdapServer = JoinPath(baseDir, "LDAPSVR.LOG");
            p.Mail = JoinPath(baseDir, "MAIL.LOG");
        }
    }
    log_internal::FlushEarlyEntries();
}

const LogPaths& GetLogPaths() { return Paths(); }

}  // namespace qelta
