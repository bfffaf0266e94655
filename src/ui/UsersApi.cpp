// UsersApi - the Users and Mappings pages: users with their autoresponder,
// information, plan and directory files, mappings, and the user list's
// export and import.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "core/Log.h"
#include "core/Settings.h"
#include "housekeeping/Autoresponder.h"
#include "housekeeping/UserInfo.h"
#include "platform/FileSystem.h"
#include "store/Mailbox.h"
#include "store/MailboxMapping.h"
#include "store/MappingFile.h"
#include "store/StoreNames.h"
#include "store/UserFile.h"
#include "store/UserList.h"
#include "ui/PropertiesApi.h"
#include "ui/SettingsPages.h"
#include "ui/UserCsv.h"

namespace qelta {

namespace {

using nlohmann::json;

constexpr size_t kMaxImportBytes = 1024 * 1024;
constexpr size_t kUserTextMax = 60 * 1024;
constexpr char kReportName[] = "user.txt";
constexpr char kRemoveSelf[] = "Can't Remove Currently Logged in Administrator";

// The report goes to the server's current directory, where the
// administrator of a desktop install finds it beside the program.
std::string ReportPath() {
    char dir[4096];
    return JoinPath(::getcwd(dir, sizeof dir) ? dir : ".", kReportName);
}

std::string Printf100(const char* format, const std::string& a) {
    char text[600];
    std::snprintf(text, sizeof text, format, a.c_str());
    return text;
}

// Why user u may not be removed now, or "".
std::string RemoveRefusal(const UserRecord& u, const std::string& loggedOn) {
    auto s = GetSettings();
    auto users = GetUsers();
    auto same = [&](const std::string& other) {
        if (other.empty()) return false;
        const UserRecord* o = users->FindUser(other);
        return EqualsNoCase(u.UserId, other) || (o && EqualsNoCase(o->UserId, u.UserId));
    };
    if (same(loggedOn)) return kRemoveSelf;
    if (same(s->DefaultUser))
        return Printf100("\"%.100s\" is currently configured as your 'Default User' and therefore cannot be deleted.",
                         u.UserId);
    if (same(s->UnknownErrorsTo))
        return Printf100("\"%.100s\" is currently defined as the recipient of \"unknown user\" notifications, and so "
                         "cannot be deleted. Change the error message recipient on the 'Admin' page before "
                         "attempting to delete this user.",
                         u.UserId);
    return {};
}

// Drops removed users from the list and empties the assistant of anyone
// they assisted.
void DropUsers(UserList& list, const std::vector<UserRecord>& gone) {
    for (const UserRecord& g : gone) list.RemoveUser(g.UserId);
    for (UserRecord u : list.Records()) {
        bool changed = false;
        for (const UserRecord& g : gone) {
            if (EqualsNoCase(u.Assistant, g.UserId)) {
                u.Assistant.clear();
                u.SendOnlyToAssistant = false;
                changed = true;
            }
        }
        if (changed) list.UpdateUser(u.UserId, u);
    }
}

// Mappings to removed users go; false when the mapping file was not saved.
bool DropMappingsTo(const std::vector<UserRecord>& gone) {
    bool any = false;
    for (const MailboxMapping& m : GetMappings()->Records())
        for (const UserRecord& g : gone) any |= EqualsNoCase(m.Mailbox, g.UserId);
    if (!any) return true;
    return ChangeMappings([&](MappingList& list) {
        MappingList kept;
        for (const MailboxMapping& m : list.Records()) {
            bool drop = false;
            for (const UserRecord& g : gone) drop |= EqualsNoCase(m.Mailbox, g.UserId);
            if (!drop && !kept.AddMapping(m)) return false;
        }
        list = kept;
        return true;
    });
}

json UserSummary(const UserRecord& u) {
    return {{"userId", u.UserId}, {"administrator", u.Administrator}, {"waiting", RecountUserWaiting(u)}};
}

std::string ReadUserText(const UserRecord& u, const char* name) {
    std::vector<std::string> lines;
    if (!ReadUserTextLines(u, name, lines)) return {};
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
    return text;
}

json UserJson(const UserRecord& u) {
    json j = UserSummary(u);
    j["assistant"] = u.Assistant;
    j["sendOnlyToAssistant"] = u.SendOnlyToAssistant;
    j["replyAddress"] = u.ReplyAddress;
    j["group"] = u.Group;
    j["forwardTo"] = u.ForwardTo;
    j["maxOutgoingSize"] = u.MaxOutgoingSize;
    j["inEveryone"] = !(u.Options & kUserNotInEveryone);
    j["internetMail"] = !(u.Options & kUserNoInternetMail);
    j["autoResponderDiscards"] = bool(u.Options & kUserAutoResponderDiscards);
    j["autoResponderEveryMessage"] = bool(u.Options & kUserAutoResponderEveryMessage);
    j["monitorMessages"] = bool(u.Options & kUserMonitorMessages);
    j["useForwarding"] = bool(u.Options & kUserUseForwarding);
    j["queue"] = "/api/queues/" + u.UserId;
    j["version"] = JsonStamp(j);
    json files = json::object();
    if (!ExistingMailboxPath(u).empty()) {
        files["autoresponder"] = ReadUserText(u, kResponderTextName);
        files["autoresponderCommand"] = ReadUserText(u, kResponderCommandName);
        files["info"] = ReadUserText(u, kUserInfoFile);
        files["plan"] = ReadUserText(u, kUserPlanFile);
        DirectoryAttributes attrs;
        LoadDirectoryAttributes(u, attrs);
        json ldap = json::array();
        for (auto& [name, value] : attrs) ldap.push_back({name, value});
        files["directory"] = ldap;
    }
    j["files"] = files;
    return j;
}

struct TextField {
    const char* name;
    std::string UserRecord::*member;
    size_t max;
};
struct FlagBit {
    const char* name;
    uint8_t bit;
    bool inverse;   // the bit says "not"
};

const TextField kTextFields[] = {
    {"userId", &UserRecord::UserId, kUserIdMax},
    {"password", &UserRecord::Password, kPasswordMax},
    {"assistant", &UserRecord::Assistant, kAssistantMax},
    {"replyAddress", &UserRecord::ReplyAddress, kReplyAddressMax},
    {"group", &UserRecord::Group, kGroupMax},
    {"forwardTo", &UserRecord::ForwardTo, kForwardToMax},
};
const FlagBit kFlagBits[] = {
    {"inEveryone", kUserNotInEveryone, true},
    {"internetMail", kUserNoInternetMail, true},
    {"autoResponderDiscards", kUserAutoResponderDiscards, false},
    {"autoResponderEveryMessage", kUserAutoResponderEveryMessage, false},
    {"monitorMessages", kUserMonitorMessages, false},
    {"useForwarding", kUserUseForwarding, false},
};

// The record fields of body applied to u; "" or what is wrong.
std::string ApplyUserFields(const json& body, UserRecord& u) {
    for (const TextField& f : kTextFields) {
        if (!body.contains(f.name)) continue;
        const json& v = body[f.name];
        if (!v.is_string()) return std::string(f.name) + " must be a text";
        const std::string t = v.get<std::string>();
        if (t.size() > f.max) return std::string(f.name) + " takes at most " + std::to_string(f.max) + " characters";
        for (unsigned char c : t)
            if (c < 0x20 || c == 0x7F) return std::string(f.name) + " holds control characters";
        // An empty password field leaves the password as it is.
        if (std::string(f.name) == "password" && t.empty()) continue;
        u.*f.member = t;
    }
    if (!IsValidUserId(u.UserId)) return "\"" + u.UserId + "\" cannot be a user id (a mailbox name)";
    for (const char* flag : {"administrator", "sendOnlyToAssistant"}) {
        if (!body.contains(flag)) continue;
        if (!body[flag].is_boolean()) return std::string(flag) + " must be true or false";
        (std::string(flag) == "administrator" ? u.Administrator : u.SendOnlyToAssistant) = body[flag].get<bool>();
    }
    for (const FlagBit& f : kFlagBits) {
        if (!body.contains(f.name)) continue;
        if (!body[f.name].is_boolean()) return std::string(f.name) + " must be true or false";
        const bool set = body[f.name].get<bool>() != f.inverse;
        u.Options = set ? uint8_t(u.Options | f.bit) : uint8_t(u.Options & ~f.bit);
    }
    if (body.contains("maxOutgoingSize")) {
        const json& v = body["maxOutgoingSize"];
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 65535) return "maxOutgoingSize must be from 0 to 65535";
        u.MaxOutgoingSize = v.get<uint16_t>();
    }
    return {};
}

struct UserFileDef {
    const char* name;
    const char* file;
};
const UserFileDef kUserFiles[] = {
    {"autoresponder", kResponderTextName},
    {"autoresponderCommand", kResponderCommandName},
    {"info", kUserInfoFile},
    {"plan", kUserPlanFile},
};

std::string CheckUserFiles(const json& files) {
    if (!files.is_object()) return "files must be an object";
    for (const UserFileDef& f : kUserFiles)
        if (files.contains(f.name) && (!files[f.name].is_string() || files[f.name].get<std::string>().size() > kUserTextMax))
            return std::string(f.name) + " must be a text of at most " + std::to_string(kUserTextMax) + " bytes";
    if (files.contains("directory")) {
        if (!files["directory"].is_array()) return "directory must be a list of [name, value]";
        for (const json& p : files["directory"]) {
            if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string() ||
                p[0].get<std::string>().empty() || p[0].get<std::string>().size() > kAttributeNameMax ||
                p[1].get<std::string>().size() > kAttributeValueMax ||
                p[0].get<std::string>().find_first_of(":\r\n") != std::string::npos ||
                p[1].get<std::string>().find_first_of("\r\n") != std::string::npos)
                return "directory entries are [name, value]: a name of 1-100 characters without \":\", a value of "
                       "at most 500, neither holding a line end";
        }
    }
    return {};
}

// Writes the files named in `files`; an empty autoresponder file is removed,
// which turns the autoresponder off. "" or what failed.
std::string WriteUserFiles(const UserRecord& u, const json& files) {
    for (const UserFileDef& f : kUserFiles) {
        if (!files.contains(f.name)) continue;
        const std::string text = files[f.name].get<std::string>();
        if (text.empty() && (f.file == kResponderTextName || f.file == kResponderCommandName)) {
            const std::string path = UserFilePath(u, f.file);
            if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT) return std::string(f.name) + " was not removed";
            continue;
        }
        if (!WriteUserText(u, f.file, text)) return std::string(f.name) + " was not written";
    }
    if (files.contains("directory")) {
        DirectoryAttributes attrs;
        for (const json& p : files["directory"]) attrs.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
        if (!SaveDirectoryAttributes(u, attrs)) return "the directory data was not written";
    }
    return {};
}

// A copy: the published list may be replaced while the request runs.
std::optional<UserRecord> UserOf(const ApiCall& call, ApiResponse& out) {
    auto users = GetUsers();
    const std::ptrdiff_t i = users->IndexOf(call.target.segments[2]);
    if (i < 0) {
        ApiError(out, 404, "No such user");
        return std::nullopt;
    }
    return users->Records()[size_t(i)];
}

void ListUsers(const ApiCall&, ApiResponse& out) {
    json rows = json::array();
    for (const UserRecord& u : GetUsers()->Records()) rows.push_back(UserSummary(u));
    SendJson(out, json{{"users", rows}});
}

void GetUser(const ApiCall& call, ApiResponse& out) {
    if (auto u = UserOf(call, out)) SendJson(out, UserJson(*u));
}

json ParseBody(const ApiCall& call, ApiResponse& out) {
    json body = json::parse(call.request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) ApiError(out, 400, "The body must be a JSON object");
    return body;
}

void AddUser(const ApiCall& call, ApiResponse& out) {
    const json body = ParseBody(call, out);
    if (!body.is_object()) return;
    WithProperties(call, out, [&] {
        UserRecord u;
        std::string error = body.contains("userId") ? ApplyUserFields(body, u) : "userId is needed";
        if (error.empty() && body.contains("files")) error = CheckUserFiles(body["files"]);
        if (!error.empty()) {
            ApiError(out, 400, error);
            return;
        }
        if (GetUsers()->FindUser(u.UserId)) {
            ApiError(out, 409, "A user with this id exists");
            return;
        }
        if (!ChangeUsers([&](UserList& list) { return list.AddUser(u); })) {
            ApiError(out, 500, "The user list could not be saved; nothing was changed");
            return;
        }
        MakeMailbox(u);
        LogPrintf(2, "User \"%.100s\" added by %.100s (console)\n", u.UserId.c_str(), call.session.user.c_str());
        error = body.contains("files") ? WriteUserFiles(u, body["files"]) : "";
        json j = UserJson(u);
        if (!error.empty()) j["warning"] = error;
        SendJson(out, j, 201);
    });
}

void PutUser(const ApiCall& call, ApiResponse& out) {
    const json body = ParseBody(call, out);
    if (!body.is_object()) return;
    WithProperties(call, out, [&] {
        const std::optional<UserRecord> found = UserOf(call, out);
        if (!found) return;
        const UserRecord before = *found;
        if (body.contains("version") && body["version"] != UserJson(before)["version"]) {
            ApiError(out, 409, "This user was changed by another administrator since it was loaded; reload it");
            return;
        }
        UserRecord u = before;
        std::string error = ApplyUserFields(body, u);
        if (error.empty() && body.contains("files")) error = CheckUserFiles(body["files"]);
        if (error.empty() && before.Administrator && !u.Administrator &&
            RemoveRefusal(before, call.session.user) == kRemoveSelf)
            error = "You cannot take the administrator right from yourself while logged on";
        if (error.empty() && !EqualsNoCase(u.UserId, before.UserId)) {
            error = "A user id changes only in its letter case";
        }
        if (!error.empty()) {
            ApiError(out, 400, error);
            return;
        }
        if (!(u == before) && !ChangeUsers([&](UserList& list) { return list.UpdateUser(before.UserId, u); })) {
            ApiError(out, 500, "The user list could not be saved; nothing was changed");
            return;
        }
        error = body.contains("files") ? WriteUserFiles(u, body["files"]) : "";
        LogPrintf(2, "User \"%.100s\" changed by %.100s (console)\n", u.UserId.c_str(), call.session.user.c_str());
        json j = UserJson(u);
        if (!error.empty()) j["warning"] = error;
        SendJson(out, j);
    });
}

void DeleteUser(const ApiCall& call, ApiResponse& out) {
    WithProperties(call, out, [&] {
        const std::optional<UserRecord> found = UserOf(call, out);
        if (!found) return;
        const UserRecord gone = *found;
        const std::string refusal = RemoveRefusal(gone, call.session.user);
        if (!refusal.empty()) {
            ApiError(out, 409, refusal);
            return;
        }
        if (!ChangeUsers([&](UserList& list) {
                DropUsers(list, {gone});
                return true;
            })) {
            ApiError(out, 500, "The user list could not be saved; nothing was changed");
            return;
        }
        const bool mapped = DropMappingsTo({gone});
        // The mailbox goes last: if the list could not be saved it is still there.
        RemoveMailbox(gone);
        LogPrintf(2, "User \"%.100s\" removed by %.100s (console)\n", gone.UserId.c_str(), call.session.user.c_str());
        json j = {{"removed", gone.UserId}};
        if (!mapped) j["warning"] = "The mappings to this user could not be saved";
        SendJson(out, j);
    });
}

bool QueryFlag(const ApiCall& call, const char* name) {
    auto it = call.target.query.find(name);
    return it == call.target.query.end() || (it->second != "0" && it->second != "false");
}

void ExportUsers(const ApiCall& call, ApiResponse& out) {
    out.status = 200;
    out.contentType = "text/csv; charset=iso-8859-1";
    out.headers.emplace_back("Content-Disposition", "attachment; filename=\"users.csv\"");
    out.body = ExportUserCsv(*GetUsers(), QueryFlag(call, "titles"), QueryFlag(call, "verbose"),
                             QueryFlag(call, "passwords"));
}

std::string ReportLine(const char* format, const std::string& a, const std::string& b = {}) {
    char line[200];
    std::snprintf(line, sizeof line, format, a.c_str(), b.c_str());
    return line;
}

void ImportUsers(const ApiCall& call, ApiResponse& out) {
    if (call.request.body.size() > kMaxImportBytes) {
        ApiError(out, 413, "The file is larger than 1 MB, far more than any user list; nothing was imported");
        return;
    }
    uint32_t options = kImportDefault;
    auto it = call.target.query.find("options");
    if (it != call.target.query.end()) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(it->second.c_str(), &end, 10);
        if (it->second.empty() || *end || v > 511) {
            ApiError(out, 400, "options must be a number from 0 to 511 (the sum of the option bits)");
            return;
        }
        options = uint32_t(v);
    }
    WithProperties(call, out, [&] {
        const ParsedImport parsed = ParseUserCsv(call.request.body, options, RandomImportPassword);
        for (const ImportLog& l : parsed.logs) LogPrintf(l.level, "%.300s", l.text.c_str());
        if (!parsed.ok) {
            ApiError(out, 400, parsed.error);
            return;
        }
        for (const ImportedUser& iu : parsed.users) {
            if (iu.password.empty() && !(options & kImportFromFile)) {
                ApiError(out, 400, "No password rule was chosen (From File, Random, UserName or the fixed word)");
                return;
            }
        }
        const bool fromFile = options & kImportFromFile;
        auto users = GetUsers();
        UserList next = *users;
        std::string report = "        User ID                          Password\n"
                             "=========================================================\n";
        std::vector<UserRecord> added, gone;
        std::set<std::string> seen;
        json notes = json::array();
        size_t replaced = 0;
        for (const ImportedUser& iu : parsed.users) {
            std::string lower = iu.userId;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            seen.insert(lower);
            const std::ptrdiff_t at = next.IndexOf(iu.userId);
            UserRecord u = at >= 0 ? next.Records()[size_t(at)] : UserRecord();
            if (at >= 0 && !(options & kImportUpdate)) continue;
            const std::string oldId = u.UserId;
            u.UserId = iu.userId;
            u.Administrator = iu.administrator;
            u.Password = iu.password;
            if (iu.details) {
                u.ReplyAddress = iu.replyAddress;
                u.Assistant = iu.assistant;
                u.SendOnlyToAssistant = iu.sendOnlyToAssistant;
                u.Options = uint8_t((u.Options & ~(kUserNotInEveryone | kUserNoInternetMail)) |
                                    (iu.inEveryone ? 0 : kUserNotInEveryone) |
                                    (iu.internetAllowed ? 0 : kUserNoInternetMail));
            }
            const std::string shown = fromFile ? "*******" : iu.password;
            if (at < 0) {
                if (!next.AddUser(u)) continue;  // the same id twice in the file
                added.push_back(u);
                report += ReportLine("Add     %-32s %-32s\n", u.UserId, shown);
                LogPrintf(3, "Add user \"%.100s\" from file import\n", u.UserId.c_str());
            } else {
                next.UpdateUser(oldId, u);
                ++replaced;
                report += ReportLine("Replace %-32s %-32s\n", u.UserId, shown);
                LogPrintf(3, "Update user \"%.100s\" from file import\n", u.UserId.c_str());
            }
        }
        if (options & kImportRemove) {
            for (const UserRecord& u : next.Records()) {
                std::string lower = u.UserId;
                for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
                if (seen.count(lower)) continue;
                const std::string refusal = RemoveRefusal(u, call.session.user);
                if (!refusal.empty()) {
                    notes.push_back(refusal);
                    continue;
                }
                gone.push_back(u);
            }
            for (const UserRecord& g : gone) {
                report += ReportLine("Remove  %-32s\n", g.UserId);
                LogPrintf(3, "Remove user \"%.100s\" from file import\n", g.UserId.c_str());
            }
            DropUsers(next, gone);
        }
        // The administrator logged on stays one.
        const std::ptrdiff_t self = next.IndexOf(call.session.user);
        if (self >= 0 && !next.Records()[size_t(self)].Administrator) {
            UserRecord u = next.Records()[size_t(self)];
            u.Administrator = true;
            next.UpdateUser(u.UserId, u);
            LogPrintf(3, "Force user \"%.100s\" to administrator\n", u.UserId.c_str());
            notes.push_back("\"" + u.UserId + "\" stays an administrator while logged on");
        }
        // The report is written before the list changes, so a list that is
        // saved always has its passwords on paper.
        const std::string reportPath = ReportPath();
        if (!DurableWriteFile(reportPath, report, 0600)) {
            ApiError(out, 500, "Unable to create USER.TXT file during import");
            return;
        }
        BackupUserFile();
        if (!SaveUsers(next)) {
            ApiError(out, 500, "The user list could not be saved; nothing was imported");
            return;
        }
        PublishUsers(std::make_shared<const UserList>(next));
        for (const UserRecord& u : added) MakeMailbox(u);
        if (!DropMappingsTo(gone)) notes.push_back("The mappings to removed users could not be saved");
        for (const UserRecord& g : gone) RemoveMailbox(g);
        SendJson(out, json{{"added", added.size()}, {"replaced", replaced}, {"removed", gone.size()},
                           {"notes", notes}, {"report", "/api/users/import/report"}, {"reportText", report}});
    });
}

void ImportReport(const ApiCall&, ApiResponse& out) {
    std::string text;
    if (!ReadWholeFile(ReportPath(), text)) {
        ApiError(out, 404, "No import report has been written");
        return;
    }
    out.status = 200;
    out.contentType = "text/plain; charset=iso-8859-1";
    out.headers.emplace_back("Content-Disposition", "attachment; filename=\"user.txt\"");
    out.body = std::move(text);
}

json MappingsJson() {
    json rows = json::array();
    for (const MailboxMapping& m : GetMappings()->Records()) rows.push_back({{"address", m.Address}, {"mailbox", m.Mailbox}});
    return json{{"mappings", rows}, {"version", JsonStamp(rows)}};
}

void ListMappings(const ApiCall&, ApiResponse& out) { SendJson(out, MappingsJson()); }

// The whole list replaced, in the order given.
void PutMappings(const ApiCall& call, ApiResponse& out) {
    const json body = ParseBody(call, out);
    if (!body.is_object()) return;
    WithProperties(call, out, [&] {
        if (!body.contains("version") || body["version"] != MappingsJson()["version"]) {
            ApiError(out, 409, "The mappings were changed by another administrator since they were loaded; reload them");
            return;
        }
        if (!body.contains("mappings") || !body["mappings"].is_array()) {
            ApiError(out, 400, "mappings must be a list of {address, mailbox}");
            return;
        }
        MappingList next;
        size_t n = 0;
        for (const json& m : body["mappings"]) {
            ++n;
            MailboxMapping mm;
            if (m.is_object() && m.contains("address") && m["address"].is_string() && m.contains("mailbox") &&
                m["mailbox"].is_string()) {
                mm.Address = m["address"].get<std::string>();
                mm.Mailbox = m["mailbox"].get<std::string>();
            }
            bool printable = true;
            for (unsigned char c : mm.Address) printable &= c >= 0x20 && c != 0x7F;
            if (!printable || !next.AddMapping(mm)) {
                ApiError(out, 400, "Mapping " + std::to_string(n) + ": an address of 1-" +
                                       std::to_string(kMappingAddressMax) +
                                       " characters and a user or list name (or *REMOTE) are needed");
                return;
            }
        }
        if (!ChangeMappings([&](MappingList& list) {
                list = next;
                return true;
            })) {
            ApiError(out, 500, "The mappings could not be saved; nothing was changed");
            return;
        }
        LogPrintf(2, "Mappings saved by %.100s (console)\n", call.session.user.c_str());
        SendJson(out, MappingsJson());
    });
}

}  // namespace

std::vector<ApiRoute> UserRoutes() {
    return {
        {"GET", {"api", "users", "export.csv"}, RouteAccess::Session, ExportUsers},
        {"POST", {"api", "users", "import"}, RouteAccess::Change, ImportUsers},
        {"GET", {"api", "users", "import", "report"}, RouteAccess::Session, ImportReport},
        {"GET", {"api", "users"}, RouteAccess::Session, ListUsers},
        {"POST", {"api", "users"}, RouteAccess::Change, AddUser},
        {"GET", {"api", "users", "{}"}, RouteAccess::Session, GetUser},
        {"PUT", {"api", "users", "{}"}, RouteAccess::Change, PutUser},
        {"DELETE", {"api", "users", "{}"}, RouteAccess::Change, DeleteUser},
        {"GET", {"api", "mappings"}, RouteAccess::Session, ListMappings},
        {"PUT", {"api", "mappings"}, RouteAccess::Change, PutMappings},
    };
}

}  // namespace qelta
