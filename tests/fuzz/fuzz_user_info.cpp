// fuzz_user_info - a user's UserInfo.Txt and LDAP.DAT from arbitrary bytes,
// read through the real files in a scratch base directory.
//
// Checks that the directory data read back after a save is what was saved
// (a save of what was read is a fixed point), and that no saved name or
// value holds a line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "core/LogPaths.h"
#include "core/Settings.h"
#include "housekeeping/UserInfo.h"
#include "platform/Clock.h"
#include "store/UserRecord.h"

namespace {

struct Scratch {
    std::string dir;
    ~Scratch() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

const qelta::UserRecord& User() {
    static qelta::UserRecord user;
    static Scratch scratch;
    static qelta::FakeClock clock(1700000000000);
    if (!scratch.dir.empty()) return user;
    char tmpl[] = "/tmp/qelta-fuzz-userinfo-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    scratch.dir = tmpl;
    qelta::SetLogPaths("");
    qelta::SetClockForTesting(&clock);
    qelta::ServerSettings s = qelta::DefaultSettings();
    s.BasePath = scratch.dir;
    qelta::PublishSettings(std::make_shared<const qelta::ServerSettings>(s));
    user.UserId = "fuzz";
    return user;
}

void Write(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const qelta::UserRecord& user = User();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string ldap = qelta::UserFilePath(user, qelta::kLdapDataFile);
    const std::string info = qelta::UserFilePath(user, qelta::kUserInfoFile);
    if (ldap.empty() || info.empty()) std::abort();
    Write(ldap, bytes);
    Write(info, bytes);

    std::vector<std::string> lines;
    qelta::ReadUserTextLines(user, qelta::kUserInfoFile, lines);
    qelta::DirectoryAttributes read;
    qelta::LoadDirectoryAttributes(user, read);
    if (!read.empty()) qelta::GetDirectoryAttribute(user, read.front().first);
    qelta::GetDirectoryAttribute(user, "cn");

    if (!qelta::SaveDirectoryAttributes(user, read)) return 0;
    qelta::DirectoryAttributes once;
    qelta::LoadDirectoryAttributes(user, once);
    for (const auto& [name, value] : once)
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            std::abort();
    if (!qelta::SaveDirectoryAttributes(user, once)) return 0;
    qelta::DirectoryAttributes twice;
    qelta::LoadDirectoryAttributes(user, twice);
    if (twice != once) std::abort();
    return 0;
}
