// SentFiles - queue files the provider has taken, out of the queue at once
// and deleted later.
//
// Deleting a file frees its blocks, which costs more than sending a small
// message; done on the sending thread it held up every next message. A
// sent file is renamed out of the queue's names in one cheap step (so it
// is gone from the queue before the next message is reported sent, and a
// crash can never send it again) and deleted by a thread of its own. What
// a crash leaves under the sent name is deleted by the next run.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace qelta {

class SentFiles {
public:
    SentFiles() = default;
    ~SentFiles();  // deletes what is still waiting, then ends its thread
    SentFiles(const SentFiles&) = delete;
    SentFiles& operator=(const SentFiles&) = delete;

    // Takes path out of the queue (under StoreLock) and lowers the outgoing
    // count; false, with the file left as it was, when it could not be renamed.
    bool Retire(const std::string& path);

    // Deletes the sent files an interrupted run left in dir.
    static void ClearLeftovers(const std::string& dir);

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> waiting_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace qelta
