// SkiffFiles - see SkiffFiles.h.
#include "clients/SkiffFiles.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/Clock.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"

namespace qelta {
namespace {

constexpr char kRequestTag[] = "$skiff1$";
constexpr int kDigestRounds = 20000;
constexpr size_t kDigestSize = 32;
constexpr size_t kCopyBlock = 65536;

std::string Digest(std::string_view user, std::string_view password) {
    // User ids compare without case, so the salt does too.
    std::string salt = "QELTA file transfer:";
    for (char c : user) salt += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    unsigned char out[kDigestSize];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), kDigestRounds, EVP_sha256(),
                          static_cast<int>(kDigestSize), out) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : out) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

}  // namespace

std::string SkiffDirectory(std::string_view setting) {
    if (!setting.empty() && setting.front() == '\\') setting.remove_prefix(1);
    std::string dir(setting);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    if (dir.empty() || dir.front() != '/') dir.insert(dir.begin(), '/');
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string SkiffMarkerPath(const std::string& base, std::string_view user, const char* suffix) {
    return JoinPath(base, std::string(user) + suffix);
}

std::string SkiffSubdirectory(const std::string& dir, std::string_view name) {
    const std::string found = FindFileNoCase(dir, std::string(name));
    return JoinPath(dir, found.empty() ? std::string(name) : found);
}

std::string SkiffRequest(std::string_view user, std::string_view password) {
    std::string bytes = kRequestTag + Digest(user, password);
    bytes.resize(kSkiffRequestSize, '\0');
    return bytes;
}

bool SkiffRequestMatches(std::string_view bytes, std::string_view user, std::string_view password) {
    if (bytes.size() != kSkiffRequestSize) return false;
    const std::string expected = SkiffRequest(user, password);
    // An empty digest (the library failed) never matches.
    if (expected.size() <= sizeof(kRequestTag) || expected[sizeof(kRequestTag) - 1] == '\0')
        return false;
    return CRYPTO_memcmp(bytes.data(), expected.data(), kSkiffRequestSize) == 0;
}

bool SkiffDirectoryUsable(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        SetLastErrorFromErrno();
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

void SkiffTouch(const std::string& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

int64_t SkiffFileAgeMs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    int64_t fileMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    // Under $QELTA_TIME_OFFSET the server lives at another time than the
    // file system: judge the file on the server's clock.
    if (auto* system = dynamic_cast<SystemClock*>(&GetClock())) fileMs += system->OffsetSeconds() * 1000;
    return std::max<int64_t>(0, GetClock().NowMs() - fileMs);
}

bool SkiffCopyInto(const std::string& from, uint64_t offset, int to, uint64_t* copied) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    std::string block(kCopyBlock, '\0');
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::pread(in, block.data(), block.size(), static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, block.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
        total += static_cast<uint64_t>(n);
    }
    if (!ok) SetLastErrorFromErrno();
    ::close(in);
    if (ok && !FsyncFile(to)) ok = false;
    if (copied != nullptr) *copied = total;
    return ok;
}

}  // namespace qelta
