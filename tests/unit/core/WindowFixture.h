// WindowFixture - a main window with the core's handlers on a fake clock,
// logs in a scratch directory at full logging, and empty hooks; the tray,
// the hooks and the shutdown flag are reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/Locks.h"
#include "core/MainWindow.h"
#include "core/MainWindowProc.h"
#include "core/StartupHooks.h"
#include "core/TrayState.h"
#include "unit/core/LogFixture.h"

namespace qelta::testing_support {

class WindowFixture : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        ChangeSettings([](ServerSettings& s) { s.LogLevel = 3; });
        ResetHooksForTesting();
        Tray().ResetForTesting();
        ResetShutdownStateForTesting();
        window_ = std::make_unique<MainWindow>(clock_);
    }

    void TearDown() override {
        window_.reset();
        ResetHooksForTesting();
        Tray().ResetForTesting();
        ResetShutdownStateForTesting();
        LogFixture::TearDown();
    }

    // Installs the handlers (after the test has filled its hooks) and creates.
    void CreateWindow() {
        InstallWindowHandlers(*window_);
        ASSERT_TRUE(window_->Create());
    }

    // Handles everything queued now, without moving the clock.
    void Pump() {
        WindowMessage m;
        while (window_->PeekMessage(m)) window_->Dispatch(m);
    }

    // Mail servers using exactly the connections whose bits are set in `mask`.
    void UseConnections(uint32_t mask) {
        ChangeSettings([mask](ServerSettings& s) {
            s.MailServers.assign(1, MailServerConfig{});
            s.MailServers[0].UseConnections = mask;
        });
    }

    std::unique_ptr<MainWindow> window_;
};

}  // namespace qelta::testing_support
