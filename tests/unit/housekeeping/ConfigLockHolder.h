// ConfigLockHolder - ConfigLock held by another thread, as an administrator's
// session holds it, until Release() (or the end of the scope).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/Locks.h"

namespace qelta::testing {

class ConfigLockHolder {
public:
    ConfigLockHolder()
        : thread_([this] {
              std::lock_guard<std::recursive_mutex> config(ConfigLock());
              std::unique_lock<std::mutex> lock(m_);
              held_ = true;
              cv_.notify_all();
              cv_.wait(lock, [this] { return release_; });
          }) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return held_; });
    }
    ~ConfigLockHolder() { Release(); }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_);
            release_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, release_ = false;
    std::thread thread_;
};

}  // namespace qelta::testing
