// DeliveryFixture - a base directory with users, mappings and settings for
// the recipient-resolution and delivery tests.
//
// Each test gets its own base directory (also the log directory), a fake
// clock in UTC, the router installed as it is at start-up, and no hooks of
// the facilities above the router. Helpers write source message files and
// read back what delivery left in mailboxes and queues.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/CFile.h"
#include "core/Log.h"
#include "core/LogPaths.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterStartup.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MailboxMapping.h"
#include "store/StoreNotify.h"
#include "store/UserList.h"
#include "store/UserState.h"

namespace qelta::testing {

namespace fs = std::filesystem;

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The 4-byte little-endian message number of a Local file.
inline std::string Number(uint32_t id) {
    std::string n(4, '\0');
    for (int i = 0; i < 4; ++i) n[i] = static_cast<char>(id >> (8 * i));
    return n;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DeliveryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qelta-deliver-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        SetRegistryPath(base_ + "/test.reg");
        settings_.BasePath = base_;
        settings_.DefaultUser = "postmaster";
        settings_.LocalDomains = "example.org";
        settings_.DefaultDomain = "example.org";
        settings_.LogLevel = 3;
        settings_.Monitoring = 0;
        settings_.MailServers.assign(1, MailServerConfig{});
        settings_.MailServers[0].AcceptDomains = "example.org";
        Publish();
        SetLogPaths(base_);
        SetClockForTesting(&clock_);
        ResetUserStatesForTesting();
        ResetMailboxCacheForTesting();
        ResetCountersForTesting();
        SetStoreNotifications({});
        SetRouterHooks({});
        ResetErrorRecipientForTesting();
        InstallRouterHooks();
        SetUsers({"postmaster", "ann", "bob"});
        SetMappings({});
    }

    void TearDown() override {
        SetAlertSender(nullptr);
        SetLocalAddressTest(nullptr);
        SetRouterHooks({});
        PublishUsers(nullptr);
        PublishMappings(nullptr);
        SetClockForTesting(nullptr);
        SetLogPaths("");
        SetRegistryPath("");
        fs::remove_all(base_);
    }

    void Publish() { PublishSettings(std::make_shared<const ServerSettings>(settings_)); }

    static UserRecord User(const std::string& id) {
        UserRecord u;
        u.UserId = id;
        u.Password = "pw";
        return u;
    }
    void SetUsers(const std::vector<UserRecord>& users) {
        auto list = std::make_shared<UserList>();
        for (const UserRecord& u : users) EXPECT_TRUE(list->AddUser(u)) << u.UserId;
        PublishUsers(list);
    }
    void SetUsers(const std::vector<std::string>& ids) {
        std::vector<UserRecord> users;
        for (const std::string& id : ids) users.push_back(User(id));
        SetUsers(users);
    }
    void SetMappings(const std::vector<MailboxMapping>& mappings) {
        auto list = std::make_shared<MappingList>();
        for (const MailboxMapping& m : mappings) EXPECT_TRUE(list->AddMapping(m)) << m.Address;
        PublishMappings(list);
    }

    std::string Path(const std::string& rel) const { return base_ + "/" + rel; }

    // Files of a directory under the base matching pattern, in name order.
    std::vector<std::string> Files(const std::string& dir, const char* pattern = "*") const {
        std::vector<std::string> out;
        for (const DirEntry& e : ListFiles(Path(dir), pattern))
            if (!e.isDir) out.push_back(Path(dir) + "/" + e.name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The contents of every "I" file of a mailbox.
    std::vector<std::string> Mailbox(const std::string& user) const {
        std::vector<std::string> out;
        for (const std::string& f : Files(user, "I*.TMP")) out.push_back(ReadBytes(f));
        return out;
    }
    std::vector<std::string> Queue() const {
        std::vector<std::string> out;
        for (const std::string& f : Files("OutQueue", "Q*.TMP")) out.push_back(ReadBytes(f));
        return out;
    }
    std::string MailLog() const { return ReadBytes(Path("MAIL.LOG")); }
    std::string MainLog() const { return ReadBytes(Path("QELTA.LOG")); }

    // A Local message file (as downloaded) in the base directory.
    std::string LocalFile(const std::string& text, uint32_t id = 77, const char* name = "src.tmp") {
        const std::string p = Path(name);
        WriteBytes(p, Number(id) + text);
        return p;
    }
    // A Remote message file (as the SMTP server writes it).
    std::string RemoteFile(const std::string& sender, const std::vector<std::string>& rcpts,
                           const std::string& text, const char* name = "T1.TMP") {
        std::string data(100, '\0');
        data.replace(0, std::min<size_t>(sender.size(), 99), sender.substr(0, 99));
        for (const std::string& r : rcpts) data += "*RCPT TO:<" + r + ">\r\n";
        data += "!DATA\r\n";
        data += text;
        const std::string p = Path(name);
        WriteBytes(p, data);
        return p;
    }

    // Delivers the file at path through router as type.
    bool Deliver(Router& router, const std::string& path, QueueFileType type,
                 bool* queued = nullptr) {
        CFile file;
        EXPECT_TRUE(file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
        const bool ok = router.DeliverFile(file, type, nullptr, queued);
        file.Close();
        return ok;
    }

    std::string base_;
    ServerSettings settings_;
    FakeClock clock_{1700000000000};   // Tue, 14 Nov 2023 22:13:20 UTC
};

// "name" for a local entry, "name(remote)", "name(invalid)", "name(list)",
// "name(forwarded)", space-separated in list order.
inline std::string Describe(const Router& router) {
    std::string out;
    for (const Recipient& r : router.Recipients()) {
        if (!out.empty()) out += ' ';
        out += r.name;
        if (r.list) out += "(list)";
        if (!r.valid) out += "(invalid)";
        if (r.forwarded) out += "(forwarded)";
        else if (r.remote) out += "(remote)";
    }
    return out;
}

}  // namespace qelta::testing
