// Pop3ClientFixture - a base directory with users ann, bob and postmaster,
// a scripted provider, and mail server 0 pointing at it, for the tests
// that run whole POP3 client sessions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/Pop3ClientSession.h"
#include "clients/UidlStore.h"
#include "core/LogPaths.h"
#include "unit/clients/ScriptedProvider.h"
#include "unit/router/DeliveryFixture.h"

namespace qelta::testing {

// Lets a test run whole client sessions in-process and inspect what they leave behind. A test
// fills provider_, adjusts settings_ through Server() if needed, then calls Collect(), which runs
// one session. Subjects() and Count() afterwards read back the mailboxes and the commands the
// provider saw.
inline constexpr int64_t kDayMs = 86400000;

// Each line in extra must end with its own CRLF, because the blank line that ends the header
// follows it directly.
inline std::string Msg(const std::string& to, const std::string& subject, const std::string& body = "Hello",
                const std::string& extra = "") {
    return "From: someone@remote.example\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n" + extra +
           "\r\n" + body + "\r\n";
}

class Pop3ClientFixture : public DeliveryFixture {
protected:
    void SetUp() override {
        DeliveryFixture::SetUp();
        MailServerConfig& m = settings_.MailServers[0];
        m.Name = "Provider";
        m.Pop3Server = "127.0.0.1";
        m.Pop3Port = provider_.Port();
        m.Pop3UserId = "office";
        m.Pop3Password = "s3cret-pw";
        settings_.ConnectionRetryCount = 1;
        settings_.PostConnectDelay = 0;
        settings_.ClientSocketTimeout = 5;
        settings_.LogPop3Client = 1;
        Publish();
        SetLogPaths(base_);
    }

    bool Collect() {
        // Publishing on each call lets a test change settings_ after SetUp() and between sessions.
        Publish();
        Pop3ClientSession session(0, GetSettings());
        const bool ok = session.Run();
        table_ = session.Table();
        return ok;
    }
    MailServerConfig& Server() { return settings_.MailServers[0]; }
    // Empties every mailbox and the files of earlier sessions.
    void ClearStore() {
        // provider_ is left as it is, so tests that loop over cases use a ScriptedProvider of
        // their own.
        for (const char* user : {"ann", "bob", "postmaster"}) fs::remove_all(Path(user));
        fs::remove(UidlJournalPath(0));
        fs::remove(UidlStorePath(0));
        ResetUserStatesForTesting();
        ResetMailboxCacheForTesting();
        ResetCountersForTesting();
    }

    // Subjects of the messages in a mailbox, sorted.
    std::vector<std::string> Subjects(const std::string& user) const {
        std::vector<std::string> out;
        for (const std::string& m : Mailbox(user)) {
            const size_t at = m.find("Subject:");
            // With "Subject: one" at 20, the CRLF is at 32, so 32 - 20 - 8 = 4 characters, " one",
            // are taken.
            std::string s = at == std::string::npos ? "" : m.substr(at + 8, m.find("\r\n", at) - at - 8);
            s.erase(0, s.find_first_not_of(' '));
            out.push_back(s);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    int Count(const std::string& command) {
        // Matches whole command lines: "DELE 1" does not count "DELE 10".
        auto c = provider_.Commands();
        return static_cast<int>(std::count(c.begin(), c.end(), command));
    }

    ScriptedProvider provider_;
    std::vector<ServerMessage> table_;
};

}  // namespace qelta::testing
