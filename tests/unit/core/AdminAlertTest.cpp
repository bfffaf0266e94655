// Administrator alerts: the connection-error switch, composition, the
// recursion guard and what happens without a working delivery.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "platform/ErrorCode.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;

// Checks administrator alerts by replacing the function that delivers them. The fixture installs a
// sender that records subject and text under a mutex, and single tests swap in senders that raise
// another alert, block or fail. AdminAlert is then called with a connection-error flag, two string
// numbers and the values for the text, and the tests look at what reached the sender or the error
// log. The installed sender is shared state, so it is removed after each test.
struct Sent {
    std::string subject, text;
};

class AdminAlertTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        SetAlertSender([this](const std::string& subject, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back({subject, text});
            return true;
        });
    }
    void TearDown() override {
        // The senders hold references to the fixture or to a test's locals, so they must be gone
        // before those are destroyed.
        SetAlertSender(nullptr);
        LogFixture::TearDown();
    }
    // Returns a copy made under the lock, so callers can look through it without holding the
    // mutex.
    std::vector<Sent> SentAlerts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

    std::mutex mutex_;
    std::vector<Sent> sent_;
};

TEST_F(AdminAlertTest, ConnectionErrorAlertsFollowGenerateConnectErrors) {
    struct Case {
        uint32_t generate;
        bool connectError;
        bool sent;
    };
    // Only a connection error with the switch at 0 is suppressed; other alerts ignore the switch.
    const Case cases[] = {{1, true, true}, {1, false, true}, {0, true, false}, {0, false, true}};
    for (const Case& c : cases) {
        ChangeSettings([&](ServerSettings& s) { s.GenerateConnectErrors = c.generate; });
        // The recorded alerts pile up over the cases, so each case counts only its own increase.
        size_t before = SentAlerts().size();
        AdminAlert(c.connectError, 257, 261, "Connection refused");
        EXPECT_EQ(SentAlerts().size() - before, c.sent ? 1u : 0u)
            << c.generate << "/" << c.connectError;
    }
}

TEST_F(AdminAlertTest, SubjectAndTextComeFromTheStringTable) {
    // Set beforehand to show that raising an alert leaves the caller's last error unchanged.
    SetLastError(kErrorAccessDenied);
    // The values after the two string numbers fill the text in order: server name, server number,
    // error.
    AdminAlert(false, 246, 249, "pop.isp", int32_t(3), "10061 [refused]");
    EXPECT_EQ(GetLastError(), kErrorAccessDenied);
    std::vector<Sent> sent = SentAlerts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "QELTA - POP3 Client connection problem");
    EXPECT_EQ(sent[0].text,
              "Pop3 Client not started - Couldn't connect to server pop.isp (3).\n"
              "Error:10061 [refused]\nPlease check the connection and Mail Server configurations.");
}

TEST_F(AdminAlertTest, AlertRaisedWhileComposingOneIsDropped) {
    int calls = 0;
    SetAlertSender([&](const std::string&, const std::string&) {
        ++calls;
        // Without the guard this call would enter the same sender again and recurse without end.
        AdminAlert(false, 262, 264, "inner", "error");  // delivery reporting its own failure
        return true;
    });
    AdminAlert(false, 262, 264, "outer", "error");
    EXPECT_EQ(calls, 1);
    AdminAlert(false, 262, 264, "next", "error");  // the guard is released afterwards
    EXPECT_EQ(calls, 2);
}

// The guard must belong to the thread that is composing. One shared by the whole process would
// drop the second alert, and only one text would be recorded.
TEST_F(AdminAlertTest, AlertsOfOtherThreadsAreNotDroppedWhileOneIsComposed) {
    std::promise<void> otherDelivered;
    std::shared_future<void> delivered = otherDelivered.get_future().share();
    std::mutex m;
    std::vector<std::string> texts;
    SetAlertSender([&](const std::string&, const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(m);
            texts.push_back(text);
        }
        // The wait happens outside the lock, since the other thread needs the mutex to record its
        // text. The five-second limit turns a dropped alert into a failed check instead of a hang.
        if (text.find("first") != std::string::npos) {
            // Hold this alert open until the other thread's alert has arrived.
            delivered.wait_for(std::chrono::seconds(5));
        } else {
            otherDelivered.set_value();
        }
        return true;
    });
    std::thread first([] { AdminAlert(false, 262, 264, "first", "e"); });
    // Give the first thread time to be inside its sender.
    for (int i = 0; i < 500; ++i) {
        {
            // Polls for up to about a second. Once the first text is recorded, the order checked
            // at the end is settled.
            std::lock_guard<std::mutex> lock(m);
            if (!texts.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::thread second([] { AdminAlert(false, 262, 264, "second", "e"); });
    second.join();
    first.join();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("first"), std::string::npos);
    EXPECT_NE(texts[1].find("second"), std::string::npos);
}

TEST_F(AdminAlertTest, UndeliveredAlertsAreLoggedWithTheirSubject) {
    struct Case {
        bool install;
        bool result;
    };
    // No sender at all and a sender that returns false must both end in the error log.
    for (const Case& c : {Case{false, false}, Case{true, false}}) {
        // Removes the log so that a line from the previous case cannot satisfy this one.
        std::filesystem::remove(Path("ERRORS.LOG"));
        if (c.install) {
            SetAlertSender([&](const std::string&, const std::string&) { return c.result; });
        } else {
            SetAlertSender(nullptr);
        }
        AdminAlert(false, 262, 264, "bob", "disk full");
        std::string errors = Read("ERRORS.LOG");
        EXPECT_NE(errors.find("\"QELTA - Router problem\""), std::string::npos) << errors;
        EXPECT_NE(errors.find("AdminAlert - "), std::string::npos) << errors;
    }
}

}  // namespace
}  // namespace qelta
