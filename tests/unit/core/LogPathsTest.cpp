// Log file names in the base directory.
#include <gtest/gtest.h>

#include "core/LogPaths.h"

namespace qelta {
namespace {

// Checks that setting the base directory gives each log its fixed file name there. Only names are
// compared. An empty base must give empty paths, not bare file names, since LogTrace writes
// nothing for an empty path.
TEST(LogPathsTest, EveryLogHasItsFixedNameInTheBaseDirectory) {
    SetLogPaths("/nonexistent/qelta");
    const LogPaths& p = GetLogPaths();
    EXPECT_EQ(p.Main, "/nonexistent/qelta/QELTA.LOG");
    EXPECT_EQ(p.Errors, "/nonexistent/qelta/ERRORS.LOG");
    EXPECT_EQ(p.Pop3Client, "/nonexistent/qelta/POP3CLT.LOG");
    EXPECT_EQ(p.Pop3Server, "/nonexistent/qelta/POP3SVR.LOG");
    EXPECT_EQ(p.SmtpClient, "/nonexistent/qelta/SMTPCLT.LOG");
    EXPECT_EQ(p.SmtpServer, "/nonexistent/qelta/SMTPSVR.LOG");
    EXPECT_EQ(p.LdapServer, "/nonexistent/qelta/LDAPSVR.LOG");
    EXPECT_EQ(p.Mail, "/nonexistent/qelta/MAIL.LOG");
    SetLogPaths("");
    EXPECT_EQ(GetLogPaths().Main, "");
    EXPECT_EQ(GetLogPaths().Mail, "");
}

}  // namespace
}  // namespace qelta
