// AdminListCommands - see AdminListCommands.h.
#include "housekeeping/AdminListCommands.h"

#include <unistd.h>

#include <functional>
#include <mutex>

#include "core/Locks.h"
#include "core/Settings.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/ListTexts.h"
#include "housekeeping/TextHelpers.h"
#include "platform/FileSystem.h"
#include "servers/AdminExtensions.h"
#include "store/StoreNames.h"
#include "store/UserList.h"

namespace qelta {

namespace lt = list_text;

namespace {

constexpr char kHelpLine[] = " LIST          Modify/View Mailing and Distribution Lists\r\n";
constexpr char kHelpText[] =
    " LIST DISPLAY                            - Display a summary of all lists\r\n"
    " LIST DISPLAY <list>                     - Display one list's details\r\n"
    " LIST ADD <list> MAILING|DISTRIBUTION    - Add a new list\r\n"
    " LIST REMOVE <list>                      - Remove a list\r\n"
    " LIST RENAME <list> <newname>            - Rename a list\r\n"
    " LIST TYPE <list> MAILING|DISTRIBUTION   - Change a list's type\r\n"
    " LIST MEMBER ADD <list> <address>        - Add a member\r\n"
    " LIST MEMBER REMOVE <list> <address>     - Remove a member\r\n"
    " LIST MEMBER SUSPEND <list> <address> ON|OFF - Suspend/resume a member\r\n"
    " LIST INTERNET <list> ON|OFF             - Let mail from the Internet reach it\r\n"
    " LIST FLAGS <list> <hex>                 - Set a mailing list's flags\r\n"
    " LIST MODERATOR <list> [<name>]          - Set a list's moderator\r\n"
    " LIST PASSWORD <list> [<password>]       - Set a mailing list's password\r\n"
    " LIST COMMENT <list> [<text>]            - Set a list's description\r\n"
    " LIST HEADER ADD <list> <field>: [<value>] - Add a header modification\r\n"
    " LIST HEADER REMOVE <list> <field>       - Remove a header modification\r\n"
    " LIST SIGNATURE ADD <list> <text>        - Add a line to the signature\r\n"
    " LIST SIGNATURE CLEAR <list>             - Remove the signature\r\n"
    " LIST WELCOME <list> ON|OFF              - Custom welcome message on/off\r\n";

constexpr char kOk[] = "200 OK\r\n";
constexpr char kUnrecognised[] = "500 Unrecognised command\r\n";
constexpr char kNotSaved[] = "500 Changes could not be saved\r\n";
constexpr char kListMissing[] = "501 List doesn't exist\r\n";
constexpr char kNameTaken[] = "502 A user or list of that name already exists\r\n";
constexpr char kBuiltIn[] = "503 Built-in lists can't be changed\r\n";
constexpr char kBadName[] = "504 Invalid list name\r\n";
constexpr char kMemberMissing[] = "505 Member doesn't exist\r\n";
constexpr char kNotMailing[] = "506 Not a mailing list\r\n";
constexpr char kDone[] = "200 List changed OK\r\n";
constexpr char kAdded[] = "200 List Added OK\r\n";
constexpr char kRemoved[] = "200 List Removed OK\r\n";
constexpr char kRenamed[] = "200 List Renamed OK\r\n";
constexpr char kMemberAdded[] = "200 Member Added OK\r\n";
constexpr char kMemberRemoved[] = "200 Member Removed OK\r\n";

constexpr char kSummaryLine[] = " %-20.20s %-12.12s %d\r\n";

struct Syntax {
    const char* sub;
    const char* text;
};
constexpr Syntax kSyntax[] = {
    {"ADD", "500 Invalid Syntax - LIST ADD <list> MAILING|DISTRIBUTION\r\n"},
    {"REMOVE", "500 Invalid Syntax - LIST REMOVE <list>\r\n"},
    {"RENAME", "500 Invalid Syntax - LIST RENAME <list> <newname>\r\n"},
    {"TYPE", "500 Invalid Syntax - LIST TYPE <list> MAILING|DISTRIBUTION\r\n"},
    {"MEMBER", "500 Invalid Syntax - LIST MEMBER ADD|REMOVE <list> <address> / SUSPEND <list> <address> ON|OFF\r\n"},
    {"INTERNET", "500 Invalid Syntax - LIST INTERNET <list> ON|OFF\r\n"},
    {"FLAGS", "500 Invalid Syntax - LIST FLAGS <list> <hex>\r\n"},
    {"MODERATOR", "500 Invalid Syntax - LIST MODERATOR <list> [<name>]\r\n"},
    {"PASSWORD", "500 Invalid Syntax - LIST PASSWORD <list> [<password>]\r\n"},
    {"COMMENT", "500 Invalid Syntax - LIST COMMENT <list> [<text>]\r\n"},
    {"HEADER", "500 Invalid Syntax - LIST HEADER ADD <list> <field>: [<value>] / REMOVE <list> <field>\r\n"},
    {"SIGNATURE", "500 Invalid Syntax - LIST SIGNATURE ADD <list> <text> / CLEAR <list>\r\n"},
    {"WELCOME", "500 Invalid Syntax - LIST WELCOME <list> ON|OFF\r\n"},
};

const char* SyntaxText(std::string_view sub) {
    for (const Syntax& s : kSyntax)
        if (hk::SameText(sub, s.sub)) return s.text;
    return kUnrecognised;
}

bool ParseOnOff(std::string_view word, bool& on) {
    if (hk::SameText(word, "ON")) return (on = true);
    if (hk::SameText(word, "OFF")) return !(on = false);
    return false;
}

bool ParseType(std::string_view word, ListType& type) {
    if (hk::SameText(word, "MAILING")) type = ListType::Mailing;
    else if (hk::SameText(word, "DISTRIBUTION")) type = ListType::Distribution;
    else return false;
    return true;
}

bool NameTaken(const CUserListList& lists, std::string_view name) {
    return lists.FindList(name) || GetUsers()->FindUser(name);
}

const char* TypeName(const CUserList& l) {
    if (l.builtIn) return "Built-in";
    return l.IsMailingList() ? "Mailing" : "Distribution";
}

// A change is worked out on a copy; it returns nullptr to have the copy
// saved, or the reply that says why nothing was changed.
using Change = std::function<const char*(CUserListList&, CUserList&)>;

void ChangeList(LineOutput& out, std::string_view name, const Change& change, const char* done) {
    const char* refusal = nullptr;
    const bool saved = ChangeLists([&](CUserListList& lists) {
        CUserList* list = lists.FindList(name);
        if (!list) refusal = kListMissing;
        else if (list->builtIn) refusal = kBuiltIn;
        else refusal = change(lists, *list);
        return refusal == nullptr;
    });
    out.Send(refusal ? refusal : saved ? done : kNotSaved);
}

// A digest companion list, made when the digest is switched on.
void AddDigestList(CUserListList& lists, const CUserList& main) {
    CUserList digest = main;
    digest.name = main.name + lt::kDigestSuffix;
    if (lists.FindList(digest.name) || !IsValidListName(digest.name)) return;
    for (const ListMember& m : main.StoredMembers()) digest.RemoveMember(m.name);
    digest.Flags &= ~kListDigestCleared;
    lists.AddList(digest);
}

std::string ListDir(const CUserList& l) { return l.Directory(); }

void Display(LineOutput& out, const Words& w) {
    auto lists = GetLists();
    if (w.size() < 3) {
        for (const CUserList& l : lists->Lists())
            out.Send(hk::Format(kSummaryLine, l.name.c_str(), TypeName(l),
                                static_cast<int>(l.GetMembers().size())));
        out.Send(kOk);
        return;
    }
    const CUserList* l = lists->FindList(w[2]);
    if (!l) {
        out.Send(kListMissing);
        return;
    }
    std::string text = hk::Format(" Name: %.256s\r\n Type: %s\r\n Internet: %s\r\n Comment: %.500s\r\n",
                                  l->name.c_str(), TypeName(*l), l->internetAccess ? "Yes" : "No",
                                  l->comment.c_str());
    text += hk::Format(" Moderator: %.100s\r\n", l->moderator.c_str());
    if (l->IsMailingList()) {
        text += hk::Format(" PasswordLength: %d\r\n Flags: %08x\r\n",
                           static_cast<int>(l->password.size()), l->Flags);
        for (const CHeaderMods::Mod& m : l->headers.Mods())
            text += hk::Format(" Header: %.100s: %.500s\r\n", m.field.c_str(), m.value.c_str());
    }
    for (const ListMember& m : l->GetMembers())
        text += hk::Format(" Member: %.256s%s\r\n", m.name.c_str(), m.suspended ? " (suspended)" : "");
    out.Send(text);
    out.Send(kOk);
}

void Add(LineOutput& out, const Words& w) {
    ListType type = ListType::Unset;
    if (w.size() < 4 || !ParseType(w[3], type)) {
        out.Send(SyntaxText("ADD"));
        return;
    }
    // The name becomes a directory for a mailing list, and may become one.
    if (!IsValidListName(w[2])) {
        out.Send(kBadName);
        return;
    }
    const char* refusal = nullptr;
    const bool saved = ChangeLists([&](CUserListList& lists) {
        if (NameTaken(lists, w[2])) {
            refusal = kNameTaken;
            return false;
        }
        CUserList list;
        list.name.assign(w[2]);
        list.Flags = kListNewFlags;
        list.SetType(type);
        return lists.AddList(list);
    });
    out.Send(refusal ? refusal : saved ? kAdded : kNotSaved);
}

void Remove(LineOutput& out, const Words& w) {
    if (w.size() < 3) {
        out.Send(SyntaxText("REMOVE"));
        return;
    }
    const char* refusal = nullptr;
    const bool saved = ChangeLists([&](CUserListList& lists) {
        const CUserList* list = lists.FindList(w[2]);
        refusal = !list ? kListMissing : list->builtIn ? kBuiltIn : nullptr;
        return !refusal && lists.RemoveList(w[2]);
    });
    out.Send(refusal ? refusal : saved ? kRemoved : kNotSaved);
}

void Rename(LineOutput& out, const Words& w) {
    if (w.size() < 4) {
        out.Send(SyntaxText("RENAME"));
        return;
    }
    if (!IsValidListName(w[3])) {
        out.Send(kBadName);
        return;
    }
    ChangeList(out, w[2], [&](CUserListList& lists, CUserList& list) -> const char* {
        if (!hk::SameText(list.name, w[3]) && NameTaken(lists, w[3])) return kNameTaken;
        return lists.RenameList(list.name, w[3]) ? nullptr : kNotSaved;
    }, kRenamed);
}

void Type(LineOutput& out, const Words& w) {
    ListType type = ListType::Unset;
    if (w.size() < 4 || !ParseType(w[3], type)) {
        out.Send(SyntaxText("TYPE"));
        return;
    }
    ChangeList(out, w[2], [&](CUserListList&, CUserList& list) -> const char* {
        if (type == ListType::Mailing && !IsValidListName(list.name)) return kBadName;
        list.SetType(type);
        return nullptr;
    }, kDone);
}

void Member(LineOutput& out, const Words& w) {
    bool on = false;
    const bool suspend = w.size() >= 3 && hk::SameText(w[2], "SUSPEND");
    const bool add = w.size() >= 3 && hk::SameText(w[2], "ADD");
    const bool remove = w.size() >= 3 && hk::SameText(w[2], "REMOVE");
    if (w.size() < 5 || !(add || remove || suspend) || (suspend && (w.size() < 6 || !ParseOnOff(w[5], on)))) {
        out.Send(SyntaxText("MEMBER"));
        return;
    }
    const std::string address = hk::OneLine(w[4]);
    ChangeList(out, w[3], [&](CUserListList&, CUserList& list) -> const char* {
        if (add) {
            list.AddMember(address);
            return nullptr;
        }
        if (remove) return list.RemoveMember(address) ? nullptr : kMemberMissing;
        return list.SetSuspended(address, on) ? nullptr : kMemberMissing;
    }, add ? kMemberAdded : remove ? kMemberRemoved : kDone);
}

void Internet(LineOutput& out, const Words& w) {
    bool on = false;
    if (w.size() < 4 || !ParseOnOff(w[3], on)) {
        out.Send(SyntaxText("INTERNET"));
        return;
    }
    ChangeList(out, w[2], [&](CUserListList&, CUserList& list) -> const char* {
        list.internetAccess = on;
        return nullptr;
    }, kDone);
}

void Flags(LineOutput& out, const Words& w) {
    char* end = nullptr;
    const std::string word = w.size() >= 4 ? std::string(w[3]) : std::string();
    const unsigned long flags = std::strtoul(word.c_str(), &end, 16);
    if (w.size() < 4 || word.empty() || *end != '\0' || flags > 0xFFFFFFFFul) {
        out.Send(SyntaxText("FLAGS"));
        return;
    }
    ChangeList(out, w[2], [&](CUserListList& lists, CUserList& list) -> const char* {
        if (!list.IsMailingList()) return kNotMailing;
        const bool digestOn = (flags & kListDigest) && !(list.Flags & kListDigest);
        list.Flags = static_cast<uint32_t>(flags);
        if (digestOn && !list.IsDigestList()) AddDigestList(lists, list);
        return nullptr;
    }, kDone);
}

// MODERATOR, PASSWORD, COMMENT: the rest of the line, cut to the field.
void Text(LineOutput& out, std::string_view line, const Words& w, const char* sub) {
    if (w.size() < 3) {
        out.Send(SyntaxText(sub));
        return;
    }
    const std::string rest = hk::OneLine(hk::Trim(RestAfterWords(line, 3)));
    ChangeList(out, w[2], [&](CUserListList&, CUserList& list) -> const char* {
        if (hk::SameText(sub, "MODERATOR")) {
            list.moderator = rest.substr(0, kUserIdMax);
        } else if (hk::SameText(sub, "PASSWORD")) {
            if (!list.IsMailingList()) return kNotMailing;
            list.password = rest.substr(0, kPasswordMax);
        } else {
            list.comment = rest.substr(0, lt::kCommentMax);
        }
        return nullptr;
    }, kDone);
}

void Header(LineOutput& out, std::string_view line, const Words& w) {
    const bool add = w.size() >= 5 && hk::SameText(w[2], "ADD");
    const bool remove = w.size() >= 5 && hk::SameText(w[2], "REMOVE");
    if (!add && !remove) {
        out.Send(SyntaxText("HEADER"));
        return;
    }
    const std::string rest = hk::OneLine(hk::Trim(RestAfterWords(line, 4)));
    const CHeaderMods::Mod mod = CHeaderMods::ParseEntry(rest);
    if (mod.field.empty()) {
        out.Send(SyntaxText("HEADER"));
        return;
    }
    ChangeList(out, w[3], [&](CUserListList&, CUserList& list) -> const char* {
        if (!list.IsMailingList()) return kNotMailing;
        if (add) {
            list.headers.Add(mod);
            return nullptr;
        }
        return list.headers.Remove(mod.field) ? nullptr : kMemberMissing;
    }, kDone);
}

// The signature and welcome files live beside LIST.CFG; they are changed
// in place, under StoreLock, on a list that has been saved.
void Files(LineOutput& out, std::string_view line, const Words& w, bool signature) {
    bool on = false;
    const bool add = signature && w.size() >= 5 && hk::SameText(w[2], "ADD");
    const bool clear = signature && w.size() >= 4 && hk::SameText(w[2], "CLEAR");
    if (signature ? !(add || clear) : (w.size() < 4 || !ParseOnOff(w[3], on))) {
        out.Send(SyntaxText(signature ? "SIGNATURE" : "WELCOME"));
        return;
    }
    std::lock_guard<std::recursive_mutex> config(ConfigLock());
    auto lists = GetLists();
    const CUserList* list = lists->FindList(signature ? w[3] : w[2]);
    if (!list) {
        out.Send(kListMissing);
        return;
    }
    if (!list->IsMailingList() || list->builtIn) {
        out.Send(kNotMailing);
        return;
    }
    const std::string dir = ListDir(*list);
    std::lock_guard<std::recursive_mutex> store(StoreLock());
    bool ok = !dir.empty() && MakeDirectories(dir);
    if (ok && signature) {
        const std::string path = JoinPath(dir, lt::kSignatureFile);
        std::string text;
        if (add) {
            ReadWholeFile(path, text);
            text += hk::OneLine(RestAfterWords(line, 4)) + "\r\n";
            ok = DurableWriteFile(path, text);
        } else {
            ok = ::unlink(path.c_str()) == 0 || errno == ENOENT;
        }
    } else if (ok) {
        const std::string msg = JoinPath(dir, lt::kWelcomeFile);
        const std::string aside = JoinPath(dir, lt::kWelcomeAside);
        const bool haveMsg = ::access(msg.c_str(), F_OK) == 0;
        const bool haveAside = ::access(aside.c_str(), F_OK) == 0;
        if (!on) {
            ok = !haveMsg || DurableRename(msg, aside);
        } else if (!haveMsg && haveAside) {
            ok = DurableRename(aside, msg);
        } else if (!haveMsg) {
            auto settings = GetSettings();
            const std::string host = hk::ServerHostName();
            ok = DurableWriteFile(msg, std::string(lt::kWelcome1) + "\r\n" +
                                           hk::Format(lt::kWelcome2, settings->ListServerName.c_str(), host.c_str()) +
                                           "\r\n" + hk::Format(lt::kWelcome3, list->name.c_str()) + "\r\n");
        }
    }
    out.Send(ok ? kDone : kNotSaved);
}

}  // namespace

void RunListCommand(std::string_view line, const Words& w, LineOutput& out) {
    using Handler = void (*)(LineOutput&, std::string_view, const Words&);
    struct Command {
        const char* word;
        Handler handler;
    };
    static const Command kCommands[] = {
        {"DISPLAY", [](LineOutput& o, std::string_view, const Words& v) { Display(o, v); }},
        {"ADD", [](LineOutput& o, std::string_view, const Words& v) { Add(o, v); }},
        {"REMOVE", [](LineOutput& o, std::string_view, const Words& v) { Remove(o, v); }},
        {"RENAME", [](LineOutput& o, std::string_view, const Words& v) { Rename(o, v); }},
        {"TYPE", [](LineOutput& o, std::string_view, const Words& v) { Type(o, v); }},
        {"MEMBER", [](LineOutput& o, std::string_view, const Words& v) { Member(o, v); }},
        {"INTERNET", [](LineOutput& o, std::string_view, const Words& v) { Internet(o, v); }},
        {"FLAGS", [](LineOutput& o, std::string_view, const Words& v) { Flags(o, v); }},
        {"MODERATOR", [](LineOutput& o, std::string_view l, const Words& v) { Text(o, l, v, "MODERATOR"); }},
        {"PASSWORD", [](LineOutput& o, std::string_view l, const Words& v) { Text(o, l, v, "PASSWORD"); }},
        {"COMMENT", [](LineOutput& o, std::string_view l, const Words& v) { Text(o, l, v, "COMMENT"); }},
        {"HEADER", [](LineOutput& o, std::string_view l, const Words& v) { Header(o, l, v); }},
        {"SIGNATURE", [](LineOutput& o, std::string_view l, const Words& v) { Files(o, l, v, true); }},
        {"WELCOME", [](LineOutput& o, std::string_view l, const Words& v) { Files(o, l, v, false); }},
    };
    if (w.size() >= 2) {
        for (const Command& c : kCommands) {
            if (hk::SameText(w[1], c.word)) {
                c.handler(out, line, w);
                return;
            }
        }
    }
    out.Send(kUnrecognised);
}

void InstallAdminListCommands() {
    AdminExtension e;
    e.word = "LIST";
    e.helpLine = kHelpLine;
    e.helpText = kHelpText;
    e.run = RunListCommand;
    AddAdminExtension(std::move(e));
}

}  // namespace qelta
