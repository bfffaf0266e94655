// ListingIndex - see ListingIndex.h.
//
// Layout: the 8-byte tag "QIDX0001", the entry count (8 bytes), the
// entries (inode 8, change time in ns 8, size 8, id 4; little-endian as the
// machine writes them, the file never leaves it), then an FNV-1a digest of
// everything before it.
#include "store/ListingIndex.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/FileSystem.h"

namespace qelta {
namespace {

constexpr char kTag[] = "QIDX0001";
constexpr size_t kTagSize = 8;
constexpr size_t kEntrySize = 28;
// More than any mailbox that a listing keeps ids for.
constexpr uint64_t kMaxEntries = 1000000;

uint64_t Digest(std::string_view data) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

template <typename T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T Get(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

MailboxIds LoadListingIndex(const std::string& dir) {
    std::string data;
    if (!ReadWholeFile(JoinPath(dir, kListingIndexName), data)) return {};
    if (data.size() < kTagSize + 16 || data.compare(0, kTagSize, kTag) != 0) return {};
    const uint64_t count = Get<uint64_t>(data.data() + kTagSize);
    if (count > kMaxEntries || data.size() != kTagSize + 8 + count * kEntrySize + 8) return {};
    const size_t body = data.size() - 8;
    if (Get<uint64_t>(data.data() + body) != Digest(std::string_view(data.data(), body))) return {};
    MailboxIds ids;
    ids.reserve(count);
    for (const char* p = data.data() + kTagSize + 8; p < data.data() + body; p += kEntrySize) {
        CachedUniqueId id;
        id.changeNs = Get<int64_t>(p + 8);
        id.size = Get<uint64_t>(p + 16);
        id.uniqueId = Get<uint32_t>(p + 24);
        ids.emplace(Get<uint64_t>(p), id);
    }
    return ids;
}

bool SaveListingIndex(const std::string& dir, const MailboxIds& ids) {
    std::string data(kTag, kTagSize);
    data.reserve(kTagSize + 16 + ids.size() * kEntrySize);
    Put<uint64_t>(data, ids.size());
    for (const auto& [inode, id] : ids) {
        Put<uint64_t>(data, inode);
        Put<int64_t>(data, id.changeNs);
        Put<uint64_t>(data, id.size);
        Put<uint32_t>(data, id.uniqueId);
    }
    Put<uint64_t>(data, Digest(data));
    // Renamed into place but not synced: a crash may leave an empty or old
    // index, which the digest or the per-file checks turn away.
    const std::string path = JoinPath(dir, kListingIndexName);
    std::string temp = path + ".tmpXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace qelta
