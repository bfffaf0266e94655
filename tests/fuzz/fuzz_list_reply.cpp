// fuzz_list_reply - a moderator's reply read back into the approved post,
// from arbitrary bytes.
//
// The reply is outside mail: whatever it holds, the post is rebuilt, or
// refused with no temporary file left behind, and a rebuilt post always
// has the end of its header.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/CFile.h"
#include "core/Settings.h"
#include "housekeeping/CUserList.h"
#include "housekeeping/ListMessage.h"
#include "platform/FileSystem.h"

namespace {

using namespace qelta;

struct Scratch {
    std::string dir = "/tmp/fuzz_list_reply." + std::to_string(getpid());
    Scratch() {
        std::filesystem::create_directories(dir);
        auto settings = std::make_shared<ServerSettings>();
        settings->BasePath = dir;
        settings->HostNameOverride = "example.org";
        PublishSettings(settings);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    if (size > 65536) return 0;
    const std::string path = scratch.dir + "/reply.msg";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write("\0\0\0\1", 4);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CUserList list;
    list.name = "News";
    list.type = ListType::Mailing;
    CFile in;
    if (!in.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, true)) return 0;
    CFile out;
    std::string originator, subject;
    const ModeratedResult result =
        ProcessModeratedMessage(list, in, QueueFileType::Local, out, originator, subject);
    in.Close();
    if (result == ModeratedResult::Rebuilt) {
        std::string text;
        // After the 4-byte number: the header's end, first or after a line.
        if (!ReadWholeFile(out.Path().Str(), text) ||
            (text.compare(4, 2, "\r\n") != 0 && text.find("\r\n\r\n") == std::string::npos))
            std::abort();
        DeleteListTemp(out);
    }
    if (!ListFiles(scratch.dir, "ML*.TMP").empty()) std::abort();
    return 0;
}
