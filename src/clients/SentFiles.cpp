// SentFiles - see SentFiles.h.
#include "clients/SentFiles.h"

#include <unistd.h>

#include <cstdio>

#include "core/Locks.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "store/Counters.h"

namespace qelta {
namespace {

// No reader's pattern matches it ("Q*.TMP", "T*.TMP", "~W*.TMP").
constexpr char kSentPrefix[] = "~Y";

}  // namespace

SentFiles::~SentFiles() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SentFiles::Retire(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string sent = JoinPath(DirName(path), kSentPrefix + name);
    {
        std::lock_guard<std::recursive_mutex> lock(StoreLock());
        if (::rename(path.c_str(), sent.c_str()) != 0) {
            SetLastErrorFromErrno();
            return false;
        }
    }
    ModifyOutgoingCount(-1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(sent);
        if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    }
    wake_.notify_one();
    return true;
}

void SentFiles::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        const std::string path = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        ::unlink(path.c_str());
        lock.lock();
    }
}

void SentFiles::ClearLeftovers(const std::string& dir) {
    for (const DirEntry& e : ListFiles(dir, std::string(kSentPrefix) + "*.TMP"))
        if (!e.isDir) ::unlink(JoinPath(dir, e.name).c_str());
}

}  // namespace qelta
