// StoreFixture - a fresh base directory, settings and registry per test.
//
// Each test gets its own temporary base directory (also the log directory),
// a registry file of its own and a fake clock, and starts with empty
// published lists and a clean per-user state table. The helpers build record
// files byte by byte, with the server's scramble, so that tests do not lean
// on the store's own encoder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/LogPaths.h"
#include "core/Scramble.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "store/Counters.h"
#include "store/Mailbox.h"
#include "store/MailboxMapping.h"
#include "store/StoreNotify.h"
#include "store/UserList.h"
#include "store/UserState.h"

namespace qelta::testing {

namespace fs = std::filesystem;

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A record image: fields placed at explicit offsets in a zeroed buffer.
class RecordImage {
public:
    explicit RecordImage(size_t size) : bytes_(size, 0) {}
    RecordImage& Text(size_t offset, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) bytes_.at(offset + i) = static_cast<uint8_t>(s[i]);
        return *this;
    }
    RecordImage& Byte(size_t offset, uint8_t v) {
        bytes_.at(offset) = v;
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A whole record file: version with key 0, record k with key k mod 256.
inline std::string ScrambledFile(uint32_t version, const std::vector<std::vector<uint8_t>>& records) {
    std::string out;
    uint8_t head[4] = {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                       static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
    ScrambleBlock(head, 4, 0);
    out.append(reinterpret_cast<char*>(head), 4);
    for (size_t k = 0; k < records.size(); ++k) {
        std::vector<uint8_t> rec = records[k];
        ScrambleBlock(rec.data(), rec.size(), static_cast<uint32_t>(k % 256));
        out.append(reinterpret_cast<char*>(rec.data()), rec.size());
    }
    return out;
}

// The unscrambled image of record k of a file with records of size n.
inline std::vector<uint8_t> RecordOf(const std::string& file, size_t n, size_t k) {
    std::vector<uint8_t> rec(file.begin() + static_cast<std::ptrdiff_t>(4 + k * n),
                             file.begin() + static_cast<std::ptrdiff_t>(4 + (k + 1) * n));
    UnscrambleBlock(rec.data(), rec.size(), static_cast<uint32_t>(k % 256));
    return rec;
}

inline uint32_t VersionOf(const std::string& file) {
    uint8_t head[4];
    std::copy(file.begin(), file.begin() + 4, head);
    UnscrambleBlock(head, 4, 0);
    return head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qelta-store-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        SetRegistryPath(base_ + "/test.reg");
        settings_.BasePath = base_;
        settings_.LocalDomains = "example.org";
        Publish();
        SetLogPaths(base_);
        SetClockForTesting(&clock_);
        PublishUsers(nullptr);
        PublishMappings(nullptr);
        ResetUserStatesForTesting();
        ResetMailboxCacheForTesting();
        ResetCountersForTesting();
        SetStoreNotifications({});
        SetLocalAddressTest(nullptr);
    }

    void TearDown() override {
        SetClockForTesting(nullptr);
        SetLogPaths("");
        SetRegistryPath("");
        ::chmod(base_.c_str(), 0700);
        fs::remove_all(base_);
    }

    void Publish() { PublishSettings(std::make_shared<const ServerSettings>(settings_)); }

    std::string Path(const std::string& name) const { return base_ + "/" + name; }
    bool Exists(const std::string& name) const { return fs::exists(Path(name)); }
    std::string ErrorsLog() const { return ReadFileBytes(Path("ERRORS.LOG")); }

    static UserRecord User(const std::string& id, const std::string& password = "pw") {
        UserRecord u;
        u.UserId = id;
        u.Password = password;
        return u;
    }

    std::string base_;
    ServerSettings settings_;
    FakeClock clock_{1700000000000};
};

}  // namespace qelta::testing
