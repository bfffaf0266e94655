// DialUpFixture - the main window with the dial-up subsystem's handlers on a
// fake clock, a scripted dial-up layer, and stand-in clients that hold the
// busy lock the real ones hold, so a cycle can be driven message by message.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Locks.h"
#include "dialup/ConnectionManager.h"
#include "dialup/DialUpApi.h"
#include "dialup/DialUpStartup.h"
#include "dialup/MailCycle.h"
#include "dialup/Scheduler.h"
#include "store/Counters.h"
#include "unit/core/WindowFixture.h"

namespace qelta::testing_support {

// A dial-up layer whose links do what the test says.
class FakeDialUp : public DialUpApi {
public:
    uint32_t Dial(const std::string& entry, const std::string&, const std::string& password,
                  DialNotifier notifier, RasHandle& handle) override {
        dialed.push_back(entry);
        passwords.push_back(password);
        if (dialResult != 0) return dialResult;
        handle = ++lastHandle;
        current = handle;
        currentEntry = entry;
        notify = std::move(notifier);
        return 0;
    }
    uint32_t HangUp(RasHandle handle) override {
        hungUp.push_back(handle);
        if (handle != current || current == 0) return kErrorInvalidHandle;
        if (!linkStaysUp) current = 0;
        return 0;
    }
    uint32_t GetConnectStatus(RasHandle handle, uint32_t& state) override {
        if (handle == 0 || handle != current) return kErrorInvalidHandle;
        state = kRasStateConnected;
        return 0;
    }
    uint32_t EnumConnections(std::vector<ActiveConnection>& out) override {
        out = external;
        if (current != 0) out.push_back({currentEntry, current, kRasStateConnected});
        return 0;
    }
    uint32_t GetProjection(RasHandle handle, std::string& local, std::string& server) override {
        if (handle != current) return kErrorInvalidHandle;
        local = "10.1.2.3";
        server = "10.1.2.1";
        return 0;
    }
    bool ErrorString(uint32_t, std::string&) override { return false; }

    // The layer reporting on the current dial.
    void Report(uint32_t state, uint32_t error = 0) { notify(current, state, error); }

    uint32_t dialResult = 0;
    bool linkStaysUp = false;
    std::vector<std::string> dialed;
    std::vector<std::string> passwords;
    std::vector<RasHandle> hungUp;
    std::vector<ActiveConnection> external;
    RasHandle lastHandle = 100;
    RasHandle current = 0;
    std::string currentEntry;
    DialNotifier notify;
};

// Holds a lock on a thread of its own until destroyed, as a running client does.
class LockHolder {
public:
    explicit LockHolder(std::recursive_mutex& m) : thread_([this, &m] {
        std::lock_guard<std::recursive_mutex> held(m);
        std::unique_lock<std::mutex> lock(mutex_);
        holding_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return release_; });
    }) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return holding_; });
    }
    ~LockHolder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool release_ = false;
    std::thread thread_;
};

class DialUpFixture : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ChangeSettings([this](ServerSettings& s) { s.BasePath = dir_; });
        ResetCountersForTesting();
        Connections().ResetForTesting();
        Cycle().ResetForTesting();
        InstallDialUp();
        Connections().SetApi(&fake_);
        Cycle().clients.startPop3 = [this](int i) {
            started_.push_back("pop3 " + std::to_string(i));
            if (pop3Busy_) started_.push_back("two POP3 clients at once");
            pop3Busy_.reset();
            pop3Busy_ = std::make_unique<LockHolder>(Pop3ClientBusy());
            Pop3ClientStarted().Set();
        };
        Cycle().clients.startSmtp = [this](int c) { started_.push_back("smtp " + std::to_string(c)); };
        Cycle().clients.remoteConnections = [this] { return remote_; };
        CreateWindow();
        SetMainWindow(window_.get());
    }
    void TearDown() override {
        SetMainWindow(nullptr);
        pop3Busy_.reset();
        Connections().ResetForTesting();
        Cycle().ResetForTesting();
        GetScheduler().SetForTesting(ScheduleTable{}, 0);
        ResetCountersForTesting();
        WindowFixture::TearDown();
    }

    // Mail servers 0..n-1, each using the connections in its mask.
    void MailServers(std::vector<uint32_t> masks, bool enabled = true) {
        ChangeSettings([&](ServerSettings& s) {
            s.MailServers.assign(masks.size(), MailServerConfig{});
            for (size_t i = 0; i < masks.size(); ++i) {
                s.MailServers[i].UseConnections = masks[i];
                s.MailServers[i].Enable = enabled ? 1 : 0;
                s.MailServers[i].Pop3Server = "*1";
            }
        });
    }
    void DialUpConnection(int index, const std::string& entry, uint32_t retries = 1, uint32_t interval = 0) {
        ChangeSettings([&](ServerSettings& s) {
            auto& c = s.Connections[static_cast<size_t>(index)];
            c.Use = 1;
            c.Connection = entry;
            c.Password = "s3cret";
            c.Retries = retries;
            c.RetryInterval = interval;
        });
    }
    // "/CONN<index+1>" as the control command does it.
    void ConnectNow(int index) {
        Hooks().selectConnection(index);
        window_->Post(WM_RASCONNECT, index);
        Pump();
    }
    void Tick() {
        Hooks().scheduleTick();
        Pump();
    }
    void EndPop3() {
        pop3Busy_.reset();
        window_->Post(WM_CLIENT_DONE, 0);
        Pump();
    }
    void EndSmtp() {
        window_->Post(WM_CLIENT_DONE, 0);
        Pump();
    }
    std::string Log() { return Read("QELTA.LOG"); }
    bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
    size_t Count(const std::string& text) {
        const std::string log = Log();
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }
    bool PollTimeWritten() { return std::filesystem::exists(Path("POLLTIME.DAT")); }

    FakeDialUp fake_;
    std::vector<std::string> started_;
    std::unique_ptr<LockHolder> pop3Busy_;
    int32_t remote_ = 0;
};

}  // namespace qelta::testing_support
