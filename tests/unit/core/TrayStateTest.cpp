// TrayStateTest - icon choice, the pop-up menu and the menu's commands.
#include "core/TrayState.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/Shell.h"
#include "unit/core/WindowFixture.h"

namespace qelta {
namespace {

using testing_support::WindowFixture;

TEST(TrayIcon, IndexFollowsCountsAndBlinksWhileOnline) {
    struct Case {
        int last;
        uint32_t in, out;
        bool online;
        int icon;
    };
    const Case cases[] = {
        {0, 0, 0, false, 0}, {5, 1, 0, false, 3}, {0, 0, 2, false, 6}, {0, 4, 2, false, 9},
        // Online: phase 1 after a phase-0 or phase-2 icon, phase 2 after a phase-1 icon.
        {0, 0, 0, true, 1},  {1, 0, 0, true, 2},  {2, 0, 0, true, 1},  {4, 1, 0, true, 5},
        {5, 1, 0, true, 4},  {7, 0, 1, true, 8},  {10, 1, 1, true, 11}, {11, 1, 1, true, 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseTrayIcon(c.last, {c.in, c.out}, c.online), c.icon)
            << "last " << c.last << " in " << c.in << " out " << c.out << " online " << c.online;
    }
}

TEST(TrayIcon, TickChangesOnlyAShownIconAndReportsAChange) {
    TrayState tray;
    EXPECT_FALSE(tray.IconTick({1, 0}, false)) << "no icon shown";
    tray.ShowIcon(true, {1, 0});
    EXPECT_EQ(tray.Snapshot().tip, "In:1-Out:0");
    EXPECT_TRUE(tray.IconTick({1, 0}, false));
    EXPECT_EQ(tray.Snapshot().lastIcon, 3);
    EXPECT_FALSE(tray.IconTick({1, 0}, false));
    EXPECT_TRUE(tray.IconTick({1, 0}, true));
    EXPECT_TRUE(tray.IconTick({1, 0}, true));
    EXPECT_EQ(tray.Snapshot().lastIcon, 5);
}

std::vector<std::string> Texts(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        std::string t = i.text.empty() ? "-" : i.text;
        if (!i.enabled) t += " (grey)";
        if (i.command) t += " " + std::to_string(i.command);
        out.push_back(t);
    }
    return out;
}

TEST(TrayMenu, WithoutMenuDialOffersNoConnectItems) {
    TrayMenuInputs in;
    in.allowMenuShutdown = false;
    in.inUse = {{0, "Dial", true}};
    const auto menu = BuildTrayMenu(in);
    EXPECT_EQ(Texts(menu), (std::vector<std::string>{"&Help 40020", "-", "&Properties... 40003",
                                                     "&Open Status... 40005", "-",
                                                     "&Shutdown Server (grey) 40004"}));
    EXPECT_TRUE(menu[3].isDefault);
}

TEST(TrayMenu, ConnectItemDependsOnConnectionsInUseAndTheSession) {
    TrayMenuInputs in;
    in.allowMenuDial = true;

    in.inUse = {{2, "Office LAN", false}, {4, "Dial-up with a long name", true}};
    auto menu = BuildTrayMenu(in);
    ASSERT_GE(menu.size(), 7u);
    EXPECT_EQ(menu[5].text, "&Connect Now");
    EXPECT_EQ(Texts(menu[5].submenu),
              (std::vector<std::string>{"All 40018", "All Primary 40019", "-",
                                        "3: Office LAN 40010", "5: Dial-up with a long name 40012"}));
    EXPECT_EQ(Texts({menu[6]}), (std::vector<std::string>{"&Hangup Now (grey) 40007"}));

    in.inUse = {{2, "A", false}, {3, "B", false}};
    EXPECT_EQ(Texts(BuildTrayMenu(in)[5].submenu)[1], "-") << "no primary in use: no All Primary";

    in.inUse = {{6, "Only", false}};
    EXPECT_EQ(Texts({BuildTrayMenu(in)[5]}), (std::vector<std::string>{"&Connect Now 40014"}));

    in.holdsDialUpSession = true;
    menu = BuildTrayMenu(in);
    EXPECT_EQ(Texts({menu[5], menu[6]}),
              (std::vector<std::string>{"&Connect Now (grey) 40008", "&Hangup Now 40007"}));
}

class TrayCommands : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ClearShellNotices();
    }
};

TEST_F(TrayCommands, PropertiesWhileConfigLockIsBusyShowTheBusyBoxAndDoNotOpen) {
    int opened = 0;
    Hooks().openProperties = [&] { ++opened; };
    CreateWindow();
    std::promise<void> held, release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(ConfigLock());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_TRUE(RunTrayCommand(*window_, kCmdProperties));
    release.set_value();
    holder.join();
    EXPECT_EQ(opened, 0);
    const auto notices = ShellNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text,
              "The Properties are currently busy. Please try again in a couple of seconds.");
    EXPECT_EQ(notices[0].type & MB_TYPEMASK, MB_RETRYCANCEL);
}

TEST_F(TrayCommands, PropertiesOpenWithConfigLockHeld) {
    bool lockedDuringSheet = false;
    Hooks().openProperties = [&] {
        auto other = std::async(std::launch::async, [] {
            std::unique_lock<std::recursive_mutex> l(ConfigLock(), std::try_to_lock);
            return l.owns_lock();
        });
        lockedDuringSheet = !other.get();
    };
    CreateWindow();
    EXPECT_TRUE(RunTrayCommand(*window_, kCmdProperties));
    EXPECT_TRUE(lockedDuringSheet);
    std::unique_lock<std::recursive_mutex> after(ConfigLock(), std::try_to_lock);
    EXPECT_TRUE(after.owns_lock()) << "released when the sheet closes";
}

TEST_F(TrayCommands, HangupClearsTheSelectionAndPostsTheDisconnect) {
    bool cleared = false;
    Hooks().clearConnections = [&] { cleared = true; };
    std::vector<intptr_t> disconnects;
    Hooks().messageHandlers[WM_RASDISCONNECTED] = [&](MainWindow&, const WindowMessage& m) {
        disconnects.push_back(m.wParam);
        return intptr_t{0};
    };
    CreateWindow();
    EXPECT_TRUE(RunTrayCommand(*window_, kCmdHangup));
    Pump();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(disconnects, (std::vector<intptr_t>{1}));
    EXPECT_FALSE(RunTrayCommand(*window_, 40099));
}

TEST_F(TrayCommands, TrayNotifyOpensStatusOnDoubleClickAndBuildsTheMenuOnRightClick) {
    int status = 0;
    Hooks().openStatus = [&] { ++status; };
    int menuDone = 0;
    Hooks().messageHandlers[WM_MENU_DONE] = [&](MainWindow&, const WindowMessage&) {
        ++menuDone;
        return intptr_t{0};
    };
    UseConnections(0x1);
    ChangeSettings([](ServerSettings& s) { s.AllowMenuDial = 1; });
    CreateWindow();
    HandleTrayNotify(*window_, 1, kTrayLeftDoubleClick);
    EXPECT_EQ(status, 0) << "wParam other than 0 is not the icon";
    HandleTrayNotify(*window_, 0, kTrayLeftDoubleClick);
    EXPECT_EQ(status, 1);
    HandleTrayNotify(*window_, 0, kTrayRightButtonDown);
    Pump();
    EXPECT_EQ(menuDone, 1);
    const auto menu = LastTrayMenu();
    ASSERT_GE(menu.size(), 6u);
    EXPECT_EQ(menu[5].text, "&Connect Now");
    EXPECT_EQ(menu[5].command, kCmdConnectFirst);
}

}  // namespace
}  // namespace qelta
