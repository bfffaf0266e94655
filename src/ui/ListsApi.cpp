// ListsApi - the Lists page: mailing and distribution lists, their members
// (with the suspended flag), flags, moderator, password, digest days,
// comment, header modifications, signature and welcome switch.
//
// Changes go through the administration server's LIST commands, so a list
// changed here follows the same rules (digest companions, list directories,
// what a built-in list refuses) as one changed from a terminal; only the
// digest days, which no command sets, are changed directly.
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Log.h"
#include "housekeeping/AdminListCommands.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/ListTexts.h"
#include "platform/FileSystem.h"
#include "store/StoreNames.h"
#include "ui/PropertiesApi.h"

namespace qelta {

namespace {

using nlohmann::json;

// Serves the lists page by turning JSON requests into LIST commands and the stored lists back into
// JSON. A changing request has its body parsed by Body, is worked out inside WithProperties, and
// runs its commands one at a time through ListCommand. PutList first has PlanChanges check the
// body and write down the commands, then runs them, and sets the digest days last through
// ChangeLists. The answer to an added or changed list is read afresh by SendCurrent, because the
// list looked up earlier shows the state before the commands.
struct FlagName {
    uint32_t bit;
    const char* name;
    const char* label;
};
// Drives both directions: ListJson reports each row as a switch with its label, and PlanChanges
// accepts the same names. A flag bit without a row is neither shown nor changed by the page.
const FlagName kFlags[] = {
    {kListSubscribe, "subscribe", "Members subscribe by mail"},
    {kListTellModerator, "tellModerator", "Tell the moderator of subscriptions"},
    {kListModerated, "moderated", "Moderated"},
    {kListMembersPost, "membersPost", "Members may post"},
    {kListAnyonePost, "anyonePost", "Anyone may post"},
    {kListPasswordPost, "passwordPost", "Posts need the password"},
    {kListIgnoreBad, "ignoreBad", "Ignore posts that break the rules"},
    {kListConfidential, "confidential", "Member list confidential"},
    {kListDigest, "digest", "Digest"},
    {kListRemoteAdmin, "remoteAdmin", "Administration by mail"},
    {kListHeaders, "listHeaders", "List-Id, List-Post and List-Unsubscribe headers"},
};

// Gathers what a command prints into one string, so ListCommand can judge the reply as a whole.
class Collect : public LineOutput {
public:
    bool Send(std::string_view text) override {
        reply += text;
        return true;
    }
    std::string reply;
};

// One LIST command; "" when it was done, else the server's reply.
std::string ListCommand(const std::string& line) {
    Collect out;
    RunListCommand(line, SplitWords(line), out);
    std::string r = out.reply;
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    // A reply starting with "2" means done and becomes ""; other replies are passed on as the
    // error text.
    return r.rfind("2", 0) == 0 ? std::string() : r;
}

// A word of a command: not empty, no space or control character.
bool IsWord(const std::string& s) {
    // An empty word would let the next word of the command slip into its place.
    if (s.empty()) return false;
    // Read as unsigned, bytes from 0x80 up pass, so UTF-8 names are accepted.
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}
// The rest of a command line: no line end or control character.
bool IsLineText(const std::string& s) {
    // Unlike IsWord this takes spaces and the empty text. A tab (0x09) is refused along with the
    // line ends, which keeps a value inside its one command.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// The full path of a list's text file, found without regard to case. It is "" when the list is not
// a mailing list, has no directory or has no such file, so callers test for emptiness only.
std::string ListFile(const CUserList& l, const char* name) {
    const std::string dir = l.IsMailingList() ? l.Directory() : std::string();
    if (dir.empty()) return {};
    const std::string found = FindFileNoCase(dir, name);
    return found.empty() ? found : JoinPath(dir, found);
}

// The short form used for the rows of the overview; ListJson starts from it and adds the details.
json ListSummary(const CUserList& l) {
    return {{"name", l.name}, {"type", l.IsMailingList() ? "mailing" : "distribution"}, {"builtIn", l.builtIn},
            {"members", l.GetMembers().size()}, {"comment", l.comment}};
}

json ListJson(const CUserList& l) {
    json j = ListSummary(l);
    j["moderator"] = l.moderator;
    // Only whether a password is set goes out, not the password. That is why PlanChanges reads an
    // empty password as "keep it".
    j["passwordSet"] = !l.password.empty();
    j["internetAccess"] = l.internetAccess;
    j["digestFrequency"] = l.digestFrequency;
    j["digestKeepLength"] = l.digestKeepLength;
    json flags = json::object(), labels = json::array();
    // flags is an object keyed by name, while flagLabels is an array that keeps the order of the
    // table for display.
    for (const FlagName& f : kFlags) {
        flags[f.name] = (l.Flags & f.bit) != 0;
        labels.push_back({{"name", f.name}, {"label", f.label}});
    }
    j["flags"] = flags;
    j["flagLabels"] = labels;
    json members = json::array();
    for (const ListMember& m : l.GetMembers()) members.push_back({{"name", m.name}, {"suspended", m.suspended}});
    j["memberList"] = members;
    json headers = json::array();
    for (const auto& m : l.headers.Mods()) headers.push_back({m.field, m.value});
    j["headers"] = headers;
    std::string signature;
    const std::string sig = ListFile(l, list_text::kSignatureFile);
    // Without a signature file the text stays "", so the page gets an empty field and not an
    // error.
    if (!sig.empty()) ReadWholeFile(sig, signature);
    j["signature"] = signature;
    // The welcome switch is not a stored flag: it is on exactly when the welcome file is found.
    j["welcome"] = !ListFile(l, list_text::kWelcomeFile).empty();
    return j;
}

// The list as it is now; it may have gone meanwhile.
void SendCurrent(const std::string& name, ApiResponse& out, int status = 200) {
    auto now = GetLists();
    const CUserList* l = now->FindList(name);
    if (l) SendJson(out, ListJson(*l), status);
    else ApiError(out, 404, "No such list");
}

void ListLists(const ApiCall&, ApiResponse& out) {
    json rows = json::array();
    for (const CUserList& l : GetLists()->Lists()) rows.push_back(ListSummary(l));
    SendJson(out, json{{"lists", rows}});
}

// The list named in the path, or null with the 404 already written, so callers just return. The
// pointer belongs to lists, which the caller has to keep while using it. Segment 2 exists because
// the routes leading here have "{}" in that place.
const CUserList* ListOf(const std::shared_ptr<const CUserListList>& lists, const ApiCall& call, ApiResponse& out) {
    const CUserList* l = lists->FindList(call.target.segments[2]);
    if (!l) ApiError(out, 404, "No such list");
    return l;
}

void GetList(const ApiCall& call, ApiResponse& out) {
    auto lists = GetLists();
    if (const CUserList* l = ListOf(lists, call, out)) SendJson(out, ListJson(*l));
}

// The parsed body. On bad JSON or a non-object the 400 is already written and the value returned
// is no object, so callers must test is_object() before going on.
json Body(const ApiCall& call, ApiResponse& out) {
    // The false turns exceptions off: a syntax error gives a discarded value, which the next line
    // catches.
    json body = json::parse(call.request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) ApiError(out, 400, "The body must be a JSON object");
    return body;
}

// The commands that make list `name` what body says; "" or what is wrong.
std::string PlanChanges(const CUserList& l, const json& body, std::vector<std::string>& commands) {
    // Commands carry the stored name, not the spelling from the request path. Only keys present in
    // the body are looked at, so a page can send just what it changes. An error return may leave
    // commands partly filled, and PutList then runs none of them.
    const std::string& n = l.name;
    if (body.contains("type")) {
        if (body["type"] != "mailing" && body["type"] != "distribution") return "type is mailing or distribution";
        const bool mailing = body["type"] == "mailing";
        // Compared with the present type, so sending the unchanged type back causes no command.
        if (mailing != l.IsMailingList())
            commands.push_back("LIST TYPE " + n + (mailing ? " MAILING" : " DISTRIBUTION"));
    }
    for (const char* text : {"comment", "moderator", "password"}) {
        if (!body.contains(text)) continue;
        if (!body[text].is_string() || !IsLineText(body[text].get<std::string>()))
            return std::string(text) + " must be a text of one line";
        const std::string v = body[text].get<std::string>();
        // An empty password field keeps the password.
        if (std::string(text) == "password" && v.empty()) continue;
        // The JSON key doubles as the command word: "moderator" becomes "LIST MODERATOR name
        // text". An empty comment or moderator is sent without a text after the name.
        std::string word = text;
        for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
        commands.push_back("LIST " + word + " " + n + (v.empty() ? "" : " " + v));
    }
    if (body.contains("internetAccess")) {
        if (!body["internetAccess"].is_boolean()) return "internetAccess must be true or false";
        commands.push_back("LIST INTERNET " + n + (body["internetAccess"].get<bool>() ? " ON" : " OFF"));
    }
    if (body.contains("flags")) {
        if (!body["flags"].is_object()) return "flags must be an object of switches";
        // Starts from the present flags, so switches the body leaves out keep their state. With
        // flags 5, turning bit 4 off and bit 2 on gives 5 & ~4 = 1, then 1 | 2 = 3, sent as "3".
        uint32_t flags = l.Flags;
        for (const FlagName& f : kFlags) {
            if (!body["flags"].contains(f.name)) continue;
            if (!body["flags"][f.name].is_boolean()) return std::string(f.name) + " must be true or false";
            flags = body["flags"][f.name].get<bool>() ? (flags | f.bit) : (flags & ~f.bit);
        }
        char hex[16];
        // 32 bits need at most 8 hex digits and the closing zero, which fits in 16 characters.
        std::snprintf(hex, sizeof hex, "%X", flags);
        if (flags != l.Flags) commands.push_back("LIST FLAGS " + n + " " + hex);
    }
    if (body.contains("memberList")) {
        if (!body["memberList"].is_array()) return "memberList must be a list of {name, suspended}";
        // The body holds the whole member list wanted, not a change to it, so a stored member
        // missing from it is removed. With alpha and beta stored and beta (suspended) and gamma
        // wanted, the commands are REMOVE alpha, SUSPEND beta ON, ADD gamma.
        std::vector<std::pair<std::string, bool>> want;
        for (const json& m : body["memberList"]) {
            if (!m.is_object() || !m.contains("name") || !m["name"].is_string() || !IsWord(m["name"].get<std::string>()))
                return "Each member needs a name or address without spaces";
            want.emplace_back(m["name"].get<std::string>(), m.value("suspended", false));
        }
        for (const ListMember& have : l.StoredMembers()) {
            bool kept = false;
            // Compared without case, so a member sent back in another spelling is not removed.
            for (const auto& w : want) kept |= EqualsNoCase(w.first, have.name);
            if (!kept) commands.push_back("LIST MEMBER REMOVE " + n + " " + have.name);
        }
        for (const auto& [name, suspended] : want) {
            const ListMember* have = l.FindMember(name);
            if (!have) commands.push_back("LIST MEMBER ADD " + n + " " + name);
            // A new member counts as not suspended, so SUSPEND follows its ADD only when the flag
            // is wanted. The order matters, as the member has to be on the list first.
            if ((have ? have->suspended : false) != suspended)
                commands.push_back("LIST MEMBER SUSPEND " + n + " " + name + (suspended ? " ON" : " OFF"));
        }
    }
    if (body.contains("headers")) {
        if (!body["headers"].is_array()) return "headers must be a list of [field, value]";
        // Headers are replaced as a whole: the old ones are removed, then those of the body added
        // in their order. An empty array therefore leaves none, while a body without the key
        // leaves them alone.
        for (const auto& m : l.headers.Mods()) commands.push_back("LIST HEADER REMOVE " + n + " " + m.field);
        for (const json& h : body["headers"]) {
            if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string() ||
                !IsWord(h[0].get<std::string>()) || h[0].get<std::string>().find(':') != std::string::npos ||
                !IsLineText(h[1].get<std::string>()))
                return "Each header modification is [field, value]: a field name and a value of one line";
            // Field and value travel as "field: value", which is why a colon inside the field name
            // is refused above.
            commands.push_back("LIST HEADER ADD " + n + " " + h[0].get<std::string>() + ": " + h[1].get<std::string>());
        }
    }
    if (body.contains("signature")) {
        if (!body["signature"].is_string()) return "signature must be a text";
        // The signature is cleared and built up again line by line, since a command holds only one
        // line. A bad line further down still returns before anything has run, so the old text
        // survives it.
        commands.push_back("LIST SIGNATURE CLEAR " + n);
        std::string text = body["signature"].get<std::string>();
        // The text "a\r\nb\n" gives the lines "a" and "b": p goes 0, 3, 5, and 5 is the end, so a
        // closing line break adds no empty line. An empty text adds nothing after the clear.
        for (size_t p = 0; p < text.size();) {
            size_t nl = text.find('\n', p);
            if (nl == std::string::npos) nl = text.size();
            std::string line = text.substr(p, nl - p);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!IsLineText(line)) return "signature holds control characters";
            // An empty line inside the text is sent as a single space, so the command still has
            // something after the name.
            commands.push_back("LIST SIGNATURE ADD " + n + " " + (line.empty() ? " " : line));
            p = nl + 1;
        }
    }
    if (body.contains("welcome")) {
        if (!body["welcome"].is_boolean()) return "welcome must be true or false";
        commands.push_back("LIST WELCOME " + n + (body["welcome"].get<bool>() ? " ON" : " OFF"));
    }
    return {};
}

// Digest days: no command sets them.
std::string SetDigestDays(const std::string& name, const json& body) {
    if (!body.contains("digestFrequency") && !body.contains("digestKeepLength")) return {};
    // Both values are checked before either is stored. 1 and 365 pass, while 0, 366 and 7.5 are
    // refused.
    for (const char* f : {"digestFrequency", "digestKeepLength"}) {
        if (body.contains(f) && (!body[f].is_number_integer() || body[f].get<int>() < 1 || body[f].get<int>() > 365))
            return std::string(f) + " must be a whole number from 1 to 365";
    }
    const bool ok = ChangeLists([&](CUserListList& lists) {
        // Looked up again by name, because this is the changeable set of lists and not the one
        // PutList read from. The list may be gone by now, which ends in the error text below.
        CUserList* l = lists.FindList(name);
        if (!l || l->builtIn) return false;
        if (body.contains("digestFrequency")) l->digestFrequency = body["digestFrequency"].get<int>();
        if (body.contains("digestKeepLength")) l->digestKeepLength = body["digestKeepLength"].get<int>();
        return true;
    });
    return ok ? std::string() : "The digest days could not be saved";
}

void AddList(const ApiCall& call, ApiResponse& out) {
    const json body = Body(call, out);
    if (!body.is_object()) return;
    WithProperties(call, out, [&] {
        const std::string name = body.value("name", "");
        const std::string type = body.value("type", "mailing");
        // A missing name comes out as "" and fails IsWord. The type has to be checked here because
        // the command below takes everything but "mailing" as DISTRIBUTION.
        if (!IsWord(name) || (type != "mailing" && type != "distribution")) {
            ApiError(out, 400, "A list needs a name without spaces and a type, mailing or distribution");
            return;
        }
        const std::string r = ListCommand("LIST ADD " + name + (type == "mailing" ? " MAILING" : " DISTRIBUTION"));
        if (!r.empty()) {
            ApiError(out, 400, r);
            return;
        }
        LogPrintf(2, "List \"%.100s\" added by %.100s (console)\n", name.c_str(), call.session.user.c_str());
        // Reads the new list back, so the 201 answer shows what the command stored, defaults
        // included.
        SendCurrent(name, out, 201);
    });
}

void PutList(const ApiCall& call, ApiResponse& out) {
    const json body = Body(call, out);
    if (!body.is_object()) return;
    WithProperties(call, out, [&] {
        // Holds the lists for the whole handler; l points into them and its name is used until the
        // last line.
        auto lists = GetLists();
        const CUserList* l = ListOf(lists, call, out);
        if (!l) return;
        // Checked before planning, so a built-in list gets a 409 whatever the body holds.
        if (l->builtIn) {
            ApiError(out, 409, "A built-in list cannot be changed");
            return;
        }
        std::vector<std::string> commands;
        std::string error = PlanChanges(*l, body, commands);
        if (error.empty()) {
            // The first refused command ends the run: the commands after it and the digest days
            // are not tried, and its reply becomes the 400 text.
            for (const std::string& c : commands) {
                error = ListCommand(c);
                if (!error.empty()) break;
            }
        }
        if (error.empty()) error = SetDigestDays(l->name, body);
        if (!error.empty()) {
            ApiError(out, 400, error);
            return;
        }
        LogPrintf(2, "List \"%.100s\" changed by %.100s (console)\n", l->name.c_str(), call.session.user.c_str());
        SendCurrent(l->name, out);
    });
}

void DeleteList(const ApiCall& call, ApiResponse& out) {
    WithProperties(call, out, [&] {
        auto lists = GetLists();
        const CUserList* l = ListOf(lists, call, out);
        if (!l) return;
        // Whether the list may go is left to the command, and its refusal comes back as a 409.
        const std::string r = ListCommand("LIST REMOVE " + l->name);
        if (!r.empty()) {
            ApiError(out, 409, r);
            return;
        }
        // l is still readable after the removal because lists keeps the earlier state alive.
        SendJson(out, json{{"removed", l->name}});
    });
}

// Adds or removes one member without touching the others, where PutList takes the whole list.
// Adding reads the name from the body, removing takes it from segment 4 of the path.
void MemberChange(const ApiCall& call, ApiResponse& out, bool add) {
    // A removal needs no body; the empty object stands in for it and passes the check below.
    const json body = add ? Body(call, out) : json::object();
    if (!body.is_object()) return;
    WithProperties(call, out, [&] {
        auto lists = GetLists();
        const CUserList* l = ListOf(lists, call, out);
        if (!l) return;
        const std::string member = add ? body.value("name", "") : call.target.segments[4];
        if (!IsWord(member)) {
            ApiError(out, 400, "A member is a name or address without spaces");
            return;
        }
        std::string r = ListCommand(std::string("LIST MEMBER ") + (add ? "ADD " : "REMOVE ") + l->name + " " + member);
        // Suspending is a second command and runs only once the member has been added.
        if (r.empty() && add && body.value("suspended", false))
            r = ListCommand("LIST MEMBER SUSPEND " + l->name + " " + member + " ON");
        if (!r.empty()) {
            ApiError(out, 400, r);
            return;
        }
        SendCurrent(l->name, out);
    });
}

}  // namespace

// The handlers index the target by position, so the patterns must keep the list name at segment 2
// and the member at segment 4. Reading rows need a session; every row that changes something is
// marked Change and so needs the CSRF token too.
std::vector<ApiRoute> ListRoutes() {
    return {
        {"GET", {"api", "lists"}, RouteAccess::Session, ListLists},
        {"POST", {"api", "lists"}, RouteAccess::Change, AddList},
        {"GET", {"api", "lists", "{}"}, RouteAccess::Session, GetList},
        {"PUT", {"api", "lists", "{}"}, RouteAccess::Change, PutList},
        {"DELETE", {"api", "lists", "{}"}, RouteAccess::Change, DeleteList},
        {"POST", {"api", "lists", "{}", "members"}, RouteAccess::Change,
         [](const ApiCall& c, ApiResponse& o) { MemberChange(c, o, true); }},
        {"DELETE", {"api", "lists", "{}", "members", "{}"}, RouteAccess::Change,
         [](const ApiCall& c, ApiResponse& o) { MemberChange(c, o, false); }},
    };
}

}  // namespace qelta
