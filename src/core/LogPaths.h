// LogPaths - where the log files live.
//
// All logs are in the base directory under fixed names. The paths are set
// once at start-up, after the settings are loaded; entries logged before that
// are held and written when the paths are set.
#pragma once

#include <string>

namespace qelta {

struct LogPaths {
    std::string Main;        // QELTA.LOG
    std::string Errors;      // ERRORS.LOG
    std::string Pop3Client;  // POP3CLT.LOG
    std::string Pop3Server;  // POP3SVR.LOG
    std::string SmtpClient;  // SMTPCLT.LOG
    std::string SmtpServer;  // SMTPSVR.LOG
    std::string LdapServer;  // LDAPSVR.LOG
    std::string Mail;        // MAIL.LOG
};

// Sets every path in `baseDir` ("" clears them: nothing is written).
void SetLogPaths(const std::string& baseDir);
// The current paths (stable after start-up; SetLogPaths is not called
// while other threads log).
const LogPaths& GetLogPaths();

}  // namespace qelta
