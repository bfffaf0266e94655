// fuzz_mailboxmap - MAILBOX.MAP parsing from arbitrary bytes.
//
// The bytes are served from an in-memory file through the same reader the
// server uses. Every mapping that comes out must have a target that may name
// a mailbox and must survive the newest layout unchanged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "store/MappingFile.h"
#include "store/StoreNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("mailboxmap", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return 0;
    }
    const qelta::MappingFileContents contents = qelta::ReadMappingFile(fd);
    ::close(fd);
    for (const auto& m : contents.mappings.Records()) {
        if (!qelta::IsValidMappingTarget(m.Mailbox) || m.Address.empty()) std::abort();
        const auto image = qelta::EncodeMappingRecord(m);
        qelta::MailboxMapping back;
        if (!qelta::DecodeMappingRecord(qelta::kMappingFileVersion, image.data(), image.size(),
                                        back) ||
            !(back == m)) {
            std::abort();
        }
    }
    return 0;
}
