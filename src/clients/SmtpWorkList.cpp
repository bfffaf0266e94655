// SmtpWorkList - see SmtpWorkList.h.
#include "clients/SmtpWorkList.h"

#include "clients/SmtpQueue.h"

namespace qelta {

SmtpWorkList::SmtpWorkList(std::string queueDir, std::vector<std::string> filters,
                           std::vector<std::string> first)
    : queueDir_(std::move(queueDir)), filters_(std::move(filters)), pending_(std::move(first)) {}

std::string SmtpWorkList::Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (;;) {
        if (next_ >= pending_.size()) {
            if (rescanned_) return {};
            rescanned_ = true;
            pending_ = SendableQueueFiles(queueDir_, filters_, picked_);
            next_ = 0;
            continue;
        }
        std::string path = pending_[next_++];
        if (picked_.insert(path).second) return path;
    }
}

int SmtpWorkList::Percent() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return 100;
    return static_cast<int>(uint64_t(next_) * 100 / pending_.size());
}

}  // namespace qelta
