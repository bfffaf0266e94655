// fuzz_list_files - USERLIST.LST, LIST.CFG and HEADER.CFG parsing, and the
// header rewriting of a post, from arbitrary bytes.
//
// Whatever the input, what is written back must read back as the same
// lists after one round (values that could not be written whole are made
// fit once and then stay), and rewriting never writes a line without its
// end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "housekeeping/CUserListList.h"

namespace {

using namespace qelta;

std::string UserListRound(std::string_view text) {
    bool old = false;
    CUserListList lists;
    for (CUserList& l : ParseUserListFile(text, old)) {
        if (l.IsMailingList()) continue;   // those live in their directories
        lists.AddList(l);
    }
    return FormatUserListFile(lists);
}

std::string ListConfigRound(std::string_view text) {
    CUserList l;
    l.type = ListType::Mailing;
    ParseListConfig(text, l);
    return FormatListConfig(l);
}

std::string HeaderRound(std::string_view text) {
    CHeaderMods mods;
    ParseHeaderConfig(text, mods);
    return FormatHeaderConfig(mods);
}

template <typename Round>
void Stable(std::string_view text, Round round) {
    const std::string once = round(round(text));
    if (round(once) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Stable(text, UserListRound);
    Stable(text, ListConfigRound);
    Stable(text, HeaderRound);

    CUserList list;
    list.name = "News_Digest";
    list.type = ListType::Mailing;
    list.Flags = kListNewFlags;
    ParseHeaderConfig(text.substr(0, 200), list.headers);
    CHeaderMods mods = list.headers;
    mods.m_pUserList = &list;
    mods.Reset();
    std::string out;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        mods.ProcessLine(rest.substr(0, lf), out, "ann", "<pw>");
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    mods.ProcessLine("", out, "ann", "<pw>");
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) std::abort();
    return 0;
}
