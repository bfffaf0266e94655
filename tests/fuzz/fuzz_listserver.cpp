// fuzz_listserver - a ListServer message (header and command body) from
// arbitrary bytes, carried out against lists held in memory, and the digest
// topic of every line.
//
// Whatever the message holds, the run ends, its response lines hold no
// line breaks of their own (the welcome line's single "\n" aside), and the
// lists' members stay single non-empty lines.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/Settings.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/Digest.h"
#include "housekeeping/ListServer.h"
#include "housekeeping/TextHelpers.h"

namespace {

using namespace qelta;

class MemoryContext : public ListServerContext {
public:
    explicit MemoryContext(std::shared_ptr<CUserListList> lists) : lists_(std::move(lists)) {}
    bool TakeConfigLock() override { return true; }
    void ReleaseConfigLock() override {}
    std::shared_ptr<const CUserListList> Lists() override { return lists_; }
    bool Change(const std::function<bool(CUserListList&)>& change) override {
        auto copy = std::make_shared<CUserListList>(*lists_);
        if (!change(*copy)) return false;
        lists_ = copy;
        return true;
    }
    std::vector<std::string> TextFile(const char*) override { return {}; }
    bool Welcome(const CUserList&, std::vector<std::string>&) override { return false; }
    void Send(const LsNotice& n) override {
        if (n.to.empty() && !n.moderatorOf) std::abort();
    }
    PendingResult AddPending(const CUserList&, const std::string& address, std::string& token) override {
        token = "00112233445566778899aabb";
        pending_ = address;
        return PendingResult::Added;
    }
    std::string TakePending(const CUserList&, const std::string& token) override {
        return token == "00112233445566778899aabb" ? pending_ : std::string();
    }

private:
    std::shared_ptr<CUserListList> lists_;
    std::string pending_;
};

std::shared_ptr<CUserListList> MakeLists() {
    auto settings = std::make_shared<ServerSettings>();
    settings->LocalDomains = "example.org";
    settings->HostNameOverride = "example.org";
    settings->BasePath = "/nonexistent-fuzz-base";
    PublishSettings(settings);
    auto lists = std::make_shared<CUserListList>();
    lists->AddBuiltIns();
    const std::pair<const char*, uint32_t> made[] = {{"News", 0x00B}, {"Secret", 0x081}, {"Mods", 0x20B}};
    for (const auto& [name, flags] : made) {
        CUserList l;
        l.name = name;
        l.type = ListType::Mailing;
        l.Flags = flags;
        l.moderator = "postmaster";
        l.password = "Sesame";
        l.AddMember("ann");
        lists->AddList(l);
    }
    return lists;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::shared_ptr<CUserListList> lists = MakeLists();
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines = hk::SplitLines(text);
    for (std::string& l : lines) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        DigestTopic(l);
    }
    LsHeaderReader header;
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) header.Line(lines[i]);
    const LsOrigin origin = header.Result();
    if (origin.replyAddress.find_first_of("\r\n") != std::string::npos) std::abort();
    ++i;
    MemoryContext context(std::make_shared<CUserListList>(*lists));
    const ListServerResult result = RunListServer(context, origin, [&](std::string& out) {
        if (i >= lines.size()) return false;
        out = lines[i++];
        return true;
    });
    if (result.aborted) std::abort();
    for (const std::string& l : result.lines) {
        if (l.find('\r') != std::string::npos) std::abort();
        const size_t lf = l.find('\n');
        if (lf != std::string::npos && lf + 1 != l.size()) std::abort();
    }
    auto after = context.Lists();
    for (const CUserList& l : after->Lists())
        for (const ListMember& m : l.StoredMembers())
            if (m.name.empty() || m.name.find_first_of("\r\n") != std::string::npos) std::abort();
    return 0;
}
