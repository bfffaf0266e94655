// Tests of the phone book and of the dial-up layer that runs its commands:
// small scripts stand in for pon/poff and a status check on a marker file.
#include "dialup/PhoneBook.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include "dialup/PhoneBookDialUp.h"
#include "unit/core/LogFixture.h"

namespace qelta {
namespace {

using testing_support::LogFixture;
using testing_support::ReadFileText;
using testing_support::WriteFileText;
using Words = std::vector<std::string>;

TEST(PhoneBookParse, EntriesKeysAndProblems) {
    const PhoneBook book = ParsePhoneBook(
        "# a comment\r\n"
        "dial = early\r\n"                                   // 2: outside an entry
        "[provider]\r\n"
        "  Dial = pon provider\r\n"
        "hangup=poff provider\r\n"
        "interface = ppp0\r\n"
        "password_env = PPP_SECRET\r\n"
        "[Office VPN]\n"
        "dial = nmcli connection up \"Office VPN\" --ask\n"
        "status = /usr/bin/test -f '/run/vpn up'\n"
        "address = 192.0.2.10\n"
        "; another comment\n"
        "colour = blue\n"                                    // 13: unknown key
        "password_env = A=B\n"                               // 14: not a name
        "just words\n"                                       // 15
        "[provider]\n"                                       // 16: named twice
        "dial = other\n"                                     // 17: belongs to no entry
        "[unclosed\n");                                       // 18
    ASSERT_EQ(book.entries.size(), 2u);
    const PhoneBookEntry* p = book.Find("provider");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dial, (Words{"pon", "provider"}));
    EXPECT_EQ(p->hangup, (Words{"poff", "provider"}));
    EXPECT_EQ(p->interface, "ppp0");
    EXPECT_EQ(p->passwordEnv, "PPP_SECRET");
    const PhoneBookEntry* v = book.Find("Office VPN");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dial, (Words{"nmcli", "connection", "up", "Office VPN", "--ask"}));
    EXPECT_EQ(v->status, (Words{"/usr/bin/test", "-f", "/run/vpn up"}));
    EXPECT_EQ(v->address, "192.0.2.10");
    EXPECT_TRUE(v->passwordEnv.empty());
    EXPECT_EQ(book.Find("office vpn"), nullptr) << "entry names compare exactly";
    std::vector<int> lines;
    for (const auto& problem : book.problems) lines.push_back(std::stoi(problem.substr(5)));
    EXPECT_EQ(lines, (std::vector<int>{2, 13, 14, 15, 16, 17, 18}));
}

// What the layer reported, for a test to wait on.
class Reports {
public:
    DialNotifier Notifier() {
        return [this](RasHandle h, uint32_t state, uint32_t error) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.emplace_back(h, state, error);
            cv_.notify_all();
        };
    }
    bool WaitFor(uint32_t state, uint32_t* error = nullptr, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto has = [&] {
            for (const auto& [h, s, e] : seen_)
                if (s == state) {
                    if (error) *error = e;
                    return true;
                }
            return false;
        };
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), has);
    }
    std::vector<uint32_t> States() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint32_t> out;
        for (const auto& [h, s, e] : seen_) out.push_back(s);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::tuple<RasHandle, uint32_t, uint32_t>> seen_;
};

class PhoneBookDialUpTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        SetClockForTesting(nullptr);   // the layer's commands run in real time
        Script("dial", "cat > '" + Path("stdin") + "'\necho \"$@\" > '" + Path("args") + "'\nenv > '" +
                           Path("env") + "'\n[ -f '" + Path("fail") + "' ] && exit 1\ntouch '" + Path("up") + "'\n");
        Script("hangup", "rm -f '" + Path("up") + "'\n");
        Script("hang", "echo $$ > '" + Path("hang.pid") + "'\nexec sleep 1000\n");
    }
    void Script(const std::string& name, const std::string& body) {
        WriteFileText(Path(name), "#!/bin/sh\n" + body);
        ::chmod(Path(name).c_str(), 0755);
    }
    std::unique_ptr<PhoneBookDialUp> Layer(const std::string& extra = "", const std::string& dial = "dial") {
        WriteFileText(Path("PHONEBK.TXT"), "[ISP]\ndial = '" + Path(dial) + "' --user fred\nhangup = '" +
                                              Path("hangup") + "'\nstatus = /usr/bin/test -f '" + Path("up") +
                                              "'\naddress = 192.0.2.7\n" + extra);
        PhoneBookDialUpOptions o;
        o.phoneBookPath = Path("PHONEBK.TXT");
        o.workDir = dir_;
        o.monitorPeriodMs = 100;
        o.watchPeriodMs = 50;
        o.hangupLimitMs = 5000;
        return std::make_unique<PhoneBookDialUp>(o);
    }
    // Polls until the handle is gone; false after 10 s.
    static bool Gone(PhoneBookDialUp& layer, RasHandle h) {
        for (int i = 0; i < 200; ++i) {
            uint32_t state = 0;
            if (layer.GetConnectStatus(h, state) == kErrorInvalidHandle) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool Exists(const std::string& name) { return std::ifstream(Path(name)).good(); }
};

TEST_F(PhoneBookDialUpTest, DialsWithThePasswordOnStdinThenHangsUp) {
    auto layer = Layer();
    Reports reports;
    RasHandle h = 0;
    ASSERT_EQ(layer->Dial("ISP", "fred", "pa ss", reports.Notifier(), h), 0u);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(reports.WaitFor(kRasStateConnected));
    EXPECT_EQ(reports.States(), (std::vector<uint32_t>{0, 2, 3, 14, kRasStateConnected}));
    EXPECT_EQ(ReadFileText(Path("stdin")), "pa ss\n");
    EXPECT_EQ(ReadFileText(Path("args")), "--user fred\n");
    EXPECT_EQ(ReadFileText(Path("env")).find("pa ss"), std::string::npos);
    std::string local, server;
    ASSERT_EQ(layer->GetProjection(h, local, server), 0u);
    EXPECT_EQ(local, "192.0.2.7");
    RasHandle second = 0;
    EXPECT_EQ(layer->Dial("ISP", "", "", reports.Notifier(), second), kRasErrorPortOpen);

    EXPECT_EQ(layer->HangUp(h), 0u);
    EXPECT_TRUE(Gone(*layer, h));
    EXPECT_FALSE(Exists("up"));
    EXPECT_EQ(layer->HangUp(h), kErrorInvalidHandle);
    EXPECT_EQ(layer->Dial("nowhere", "", "", reports.Notifier(), second), kRasErrorNoEntry);
}

TEST_F(PhoneBookDialUpTest, PasswordGoesInTheNamedVariableInstead) {
    auto layer = Layer("password_env = DIAL_SECRET\n");
    Reports reports;
    RasHandle h = 0;
    ASSERT_EQ(layer->Dial("ISP", "fred", "pw1", reports.Notifier(), h), 0u);
    ASSERT_TRUE(reports.WaitFor(kRasStateConnected));
    EXPECT_EQ(ReadFileText(Path("stdin")), "");
    const std::string env = ReadFileText(Path("env"));
    EXPECT_NE(env.find("DIAL_SECRET=pw1\n"), std::string::npos);
    EXPECT_NE(env.find("QELTA_DIAL_USER=fred\n"), std::string::npos);
    layer->HangUp(h);
    EXPECT_TRUE(Gone(*layer, h));
}

TEST_F(PhoneBookDialUpTest, FailedDialAndDroppedLinkAreReportedAsDisconnected) {
    auto layer = Layer();
    {
        WriteFileText(Path("fail"), "");
        Reports reports;
        RasHandle h = 0;
        ASSERT_EQ(layer->Dial("ISP", "", "", reports.Notifier(), h), 0u);
        uint32_t error = 0;
        ASSERT_TRUE(reports.WaitFor(kRasStateDisconnected, &error));
        EXPECT_EQ(error, kRasErrorDevice);
        layer->HangUp(h);
        EXPECT_TRUE(Gone(*layer, h));
        std::remove(Path("fail").c_str());
    }
    Reports reports;
    RasHandle h = 0;
    ASSERT_EQ(layer->Dial("ISP", "", "", reports.Notifier(), h), 0u);
    ASSERT_TRUE(reports.WaitFor(kRasStateConnected));
    std::remove(Path("up").c_str());   // the link goes away by itself
    uint32_t error = 0;
    ASSERT_TRUE(reports.WaitFor(kRasStateDisconnected, &error));
    EXPECT_EQ(error, kRasErrorRemoteClosed);
    layer->HangUp(h);
    EXPECT_TRUE(Gone(*layer, h));
}

TEST_F(PhoneBookDialUpTest, HangUpStopsADialStillRunningWithItsProcess) {
    auto layer = Layer("", "hang");
    Reports reports;
    RasHandle h = 0;
    ASSERT_EQ(layer->Dial("ISP", "", "", reports.Notifier(), h), 0u);
    for (int i = 0; i < 100 && !Exists("hang.pid"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const pid_t pid = std::stoi(ReadFileText(Path("hang.pid")));
    EXPECT_EQ(layer->HangUp(h), 0u);
    EXPECT_TRUE(Gone(*layer, h));
    EXPECT_NE(::kill(pid, 0), 0) << "the dial command was stopped and reaped";
    EXPECT_FALSE(reports.WaitFor(kRasStateConnected, nullptr, 300));
}

TEST_F(PhoneBookDialUpTest, LinkBroughtUpByAnotherProgramIsListedWithoutAHandle) {
    auto layer = Layer();
    std::vector<ActiveConnection> active;
    layer->RefreshNow();
    ASSERT_EQ(layer->EnumConnections(active), 0u);
    EXPECT_TRUE(active.empty());
    WriteFileText(Path("up"), "");
    layer->RefreshNow();
    ASSERT_EQ(layer->EnumConnections(active), 0u);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].entry, "ISP");
    EXPECT_EQ(active[0].handle, 0u);
    EXPECT_EQ(active[0].state, kRasStateConnected);
}

TEST(LinkAddresses, InterfaceAndFixedAddressChecks) {
    EXPECT_EQ(InterfaceIPv4("lo"), "127.0.0.1");
    EXPECT_EQ(InterfaceIPv4("no-such-if0"), "");
    EXPECT_TRUE(AddressIsLocal("127.0.0.1"));
    EXPECT_FALSE(AddressIsLocal("198.51.100.250"));
    EXPECT_FALSE(AddressIsLocal("not an address"));
}

}  // namespace
}  // namespace qelta
