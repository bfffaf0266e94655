// fuzz_digest - a kept list post from arbitrary bytes made into a digest.
//
// Kept posts are copies of outside mail. Whatever one holds, the digest is
// written as a Local file whose header ends before the post's lines, the
// post leaves only when the digest was sent, and no temporary file of the
// distribution is left behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/Settings.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/Digest.h"
#include "platform/FileSystem.h"

namespace {

using namespace qelta;

struct Scratch {
    std::string dir = "/tmp/fuzz_digest." + std::to_string(getpid());
    Scratch() {
        std::filesystem::create_directories(dir + "/HouseKeeper/MailList/News");
        auto settings = std::make_shared<ServerSettings>();
        settings->BasePath = dir;
        settings->HostNameOverride = "example.org";
        settings->LocalDomains = "example.org";
        PublishSettings(settings);
        auto lists = std::make_shared<CUserListList>();
        for (const char* name : {"News", "News_Digest"}) {
            CUserList l;
            l.name = name;
            l.type = ListType::Mailing;
            l.Flags = 0x100;
            lists->AddList(l);
        }
        PublishLists(lists);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (size > 65536) return 0;
    const std::string news = scratch.dir + "/HouseKeeper/MailList/News";
    // Day "00" is never today, so the post always goes into the digest.
    const std::string kept = news + "/Dig001.MSG";
    {
        std::ofstream out(kept, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto lists = GetLists();
    const bool sent = CreateDigest(*lists->FindList("News"), *lists->FindList("News_Digest"));
    if (sent == std::filesystem::exists(kept)) std::abort();
    for (const DirEntry& e : ListFiles(news, "Digest*.out")) {
        std::string text;
        if (!ReadWholeFile(news + "/" + e.name, text) || text.size() < 4 ||
            text.find("\r\n\r\n") == std::string::npos)
            std::abort();
    }
    if (!ListFiles(scratch.dir, "ML*.TMP").empty()) std::abort();
    std::filesystem::remove(kept);
    return 0;
}
