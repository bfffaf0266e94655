// fuzz_userlist - USER.LST parsing from arbitrary bytes.
//
// The bytes are served from an in-memory file through the same reader the
// server uses. Whatever the input, every user that comes out must have a
// valid, unique id and must survive the newest layout unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "store/StoreNames.h"
#include "store/UserFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("userlist", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return 0;
    }
    const qelta::UserFileContents contents = qelta::ReadUserFile(fd);
    ::close(fd);
    for (const auto& rec : contents.users.Records()) {
        if (!qelta::IsValidUserId(rec.UserId)) std::abort();
        if (contents.users.IndexOf(rec.UserId) != &rec - contents.users.Records().data()) std::abort();
        const auto image = qelta::EncodeUserRecord(rec);
        qelta::UserRecord back;
        if (!qelta::DecodeUserRecord(qelta::kUserFileVersion, image.data(), image.size(), back) ||
            !(back == rec)) {
            std::abort();
        }
    }
    return 0;
}
