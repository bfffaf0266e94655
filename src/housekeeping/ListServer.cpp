// ListServer - the header reading and the commands of one message; the
// queue file and the server's side of the context are in
// ListServerQueue.cpp.
#include "housekeeping/ListServer.h"

#include <mutex>

#include "core/Log.h"
#include "core/Settings.h"
#include "housekeeping/CUserListList.h"
#include "housekeeping/ListServerTexts.h"
#include "housekeeping/TextHelpers.h"
#include "router/AddressParser.h"
#include "router/ReplyAddress.h"
#include "router/Rfc822Date.h"
#include "router/Router.h"
#include "store/UserList.h"

namespace qelta {

namespace ls = ls_text;
using hk::Format;
using hk::SameText;
using hk::StartsText;
using hk::Trim;

ListServerContext::~ListServerContext() = default;

// --- Header ---

void LsHeaderReader::EndField() {
    // No field is pending before the first header, after a line without a colon, or once a field
    // has been handled, so a repeated call changes nothing.
    if (field_.empty()) return;
    // A header value is one line, whatever bytes the sender put in it.
    const std::string value(Trim(hk::OneLine(value_)));
    // The first From and the first Reply-To win, even when no address can be read from them, which
    // is why each has a flag beside its value. For the subject the first one that is not empty
    // counts.
    if (SameText(field_, "From") && !haveFrom_) {
        haveFrom_ = true;
        from_ = GetFirstAddrSpec(value, true);
    } else if (SameText(field_, "Reply-To") && !haveReplyTo_) {
        haveReplyTo_ = true;
        replyTo_ = GetFirstAddrSpec(value, true);
    } else if (SameText(field_, "Subject") && origin_.subject.empty()) {
        origin_.subject = value;
    } else if (SameText(field_, "Return-Path")) {
        const std::string path = BareAddress(value);
        // A null return path is what bounces carry, so such a message is marked as automatic, like
        // one from a daemon address.
        if (path.empty() || path == "<>" || IsDaemonSender(path)) origin_.automatic = true;
    } else if (SameText(field_, "Auto-Submitted")) {
        // A comment may follow the keyword: "no (by hand)" is compared as "no", and "auto-replied
        // (holiday)" as "auto-replied". Any keyword but "no" marks the message as automatic.
        const std::string_view keyword = Trim(std::string_view(value).substr(0, value.find('(')));
        if (!SameText(keyword, "no")) origin_.automatic = true;
    } else if (SameText(field_, "Precedence")) {
        if (SameText(value, "bulk") || SameText(value, "list") || SameText(value, "junk"))
            origin_.automatic = true;
    }
    field_.clear();
    value_.clear();
}

// A field can run over several lines, so it is held back and judged only when the next one starts
// or Result is called.
void LsHeaderReader::Line(std::string_view line) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        // The size is tested before the append, so a value can pass kMessageLineMax by one line
        // but grows no further. Continuation lines with no field before them are dropped.
        if (!field_.empty() && value_.size() < kMessageLineMax) value_.append(line);
        return;
    }
    EndField();
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    field_.assign(Trim(line.substr(0, colon)));
    value_.assign(line.substr(colon + 1));
}

// To be called after the last header line, since it also ends the field still held back. Reply-To
// goes before From, and a Reply-To without a readable address falls back to From.
LsOrigin LsHeaderReader::Result() {
    EndField();
    origin_.replyAddress = !replyTo_.empty() ? replyTo_ : from_;
    if (IsDaemonSender(origin_.replyAddress)) origin_.automatic = true;
    return origin_;
}

std::string LsRequester(const std::string& replyAddress) {
    const size_t at = replyAddress.find('@');
    if (at != std::string::npos && IsOwnDomainAddress(replyAddress)) return replyAddress.substr(0, at);
    return replyAddress;
}

// --- Commands ---

namespace {

// Runs of blanks and tabs make no empty words: " SUB  news " gives "SUB" and "news".
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

// Counts from 0. A missing word comes back as an empty string, so the commands need no check of
// the word count.
std::string Word(std::string_view line, size_t n) {
    std::vector<std::string> w = Words(line);
    return n < w.size() ? w[n] : std::string();
}

// Holds the configuration lock for one command and gives it back on every way out, early returns
// included. The lock can be refused, so Held must be asked before lists are read or changed.
class ConfigHold {
public:
    explicit ConfigHold(ListServerContext& c) : c_(c), held_(c.TakeConfigLock()) {}
    ~ConfigHold() {
        // A lock that was refused may be in other hands and must not be released here.
        if (held_) c_.ReleaseConfigLock();
    }
    bool Held() const { return held_; }

private:
    ListServerContext& c_;
    bool held_;
};

// Carries out the commands of one message and gathers the response lines. Commands that can change
// a list work under a ConfigHold and save through the context's Change. The context, the origin
// and the line source are kept as references and must outlive the object. It is good for one Go,
// which moves the result out.
class Run {
public:
    Run(ListServerContext& c, const LsOrigin& o, const std::function<bool(std::string&)>& next)
        : c_(c), origin_(o), next_(next), requester_(LsRequester(o.replyAddress)) {
        auto settings = GetSettings();
        server_ = settings->ListServerName;
        host_ = hk::ServerHostName();
    }

    ListServerResult Go() {
        // Nobody to act for: nothing is carried out.
        if (Trim(requester_).empty()) return std::move(result_);
        const std::string confirmation = SubjectConfirmation();
        if (!confirmation.empty()) {
            // A reply to a confirmation request is about nothing else: its
            // quoted text is not read as commands.
            Echo(confirmation);
            Confirm(confirmation);
            return std::move(result_);
        }
        std::string line;
        while (!stop_ && Next(line)) {
            if (line.empty()) continue;
            Line(line);
            // The unknown line that brings the count to kMaxErrors is still let through; the next
            // one ends the run.
            if (errors_ > ls::kMaxErrors) {
                Add(ls::kTooManyErrors);
                break;
            }
        }
        return std::move(result_);
    }

private:
    // The next body line, trimmed; control characters become blanks so
    // nothing the sender wrote breaks a line of the response or a list file.
    bool Next(std::string& line) {
        std::string raw;
        if (!next_(raw)) return false;
        line.assign(Trim(hk::OneLine(raw)));
        return true;
    }

    void Add(std::string line) { result_.lines.push_back(std::move(line)); }
    void AddAll(const std::vector<std::string>& lines) {
        result_.lines.insert(result_.lines.end(), lines.begin(), lines.end());
    }
    // Used when the configuration lock is refused. The flag makes RunListServer leave out its
    // closing lines, and stop_ ends the loop in Go, so no later command runs.
    void Abort(const char* log) {
        LogPrintf(3, "%s", log);
        result_.aborted = true;
        stop_ = true;
    }

    void Echo(const std::string& line) {
        // The separator goes before every echoed command but the first.
        if (echoed_) {
            Add("");
            Add(ls::kDashes);
        }
        echoed_ = true;
        Add(Format(ls::kProcessingLine, line.c_str()));
        Add("");
    }

    // Some commands must fill the line, while SUB, UNS and MOD need only begin it: "SUB news" and
    // "SUBSCRIBE news" both reach Subscribe with "news".
    void Line(const std::string& line) {
        if (SameText(line, "Quit") || SameText(line, "Stop")) {
            Echo(line);
            stop_ = true;
        } else if (SameText(line, "Help")) {
            Echo(line);
            Help();
        } else if (SameText(line, "Lists")) {
            Echo(line);
            Lists();
        } else if (StartsText(line, "SUB")) {
            Echo(line);
            Subscribe(Word(line, 1));
        } else if (StartsText(line, "UNS")) {
            Echo(line);
            Unsubscribe(Word(line, 1));
        } else if (StartsText(line, "MOD")) {
            Moderate(Word(line, 1));
        } else if (SameText(Word(line, 0), ls::kConfirmWord)) {
            Echo(line);
            Confirm(line);
        } else {
            // Unknown lines count as errors only until the first valid command. After it they are
            // passed over in silence, so a signature below the commands brings no complaints. The
            // hint about help comes once, with the first error.
            if (!valid_) {
                Add(Format(ls::kUnrecognisedCommand, line.c_str()));
                if (errors_ == 0) Add(ls::kSendHelp);
                ++errors_;
            }
            return;
        }
        valid_ = true;
    }

    void Help() {
        std::vector<std::string> text = c_.TextFile(ls::kHelpFile);
        // The built-in text steps in when the help file yields no lines.
        if (text.empty()) text.assign(std::begin(ls::kHelp), std::end(ls::kHelp));
        AddAll(text);
    }

    void Lists() {
        Add(ls::kListsHead);
        auto lists = c_.Lists();
        for (const CUserList& l : lists->Lists()) {
            if (!l.IsMailingList() || (l.Flags & kListConfidential)) continue;
            Add(Format(ls::kListLine, l.name.c_str(), l.comment.c_str()));
            std::string codes;
            // S marks a list without kListSubscribe, for which Subscribe passes the request to the
            // moderator.
            if (!(l.Flags & kListSubscribe)) codes += "S,";
            if (l.Flags & kListModerated) codes += "M,";
            if (l.Flags & kListMembersPost) codes += "P,";
            if (l.Flags & kListPasswordPost) codes += "W,";
            if (!codes.empty()) {
                // The last comma becomes the closing bracket: "S,M," turns into "S,M)" and is
                // shown as "(S,M)".
                codes.back() = ')';
                Add(std::string(ls::kCodeIndent) + "(" + codes);
            }
        }
        Add("");
        AddAll(std::vector<std::string>(std::begin(ls::kCodeKey), std::end(ls::kCodeKey)));
        AddAll(c_.TextFile(ls::kListsFile));
    }

    // The list by this name when the ListServer may work on it.
    static const CUserList* Acceptable(const CUserListList& lists, std::string_view name) {
        const CUserList* l = lists.FindList(name);
        if (!l || !l->IsMailingList()) return nullptr;
        // A confidential list counts as unknown unless it takes subscriptions or tells its
        // moderator about them. A command naming it then gets the same answer as for a list that
        // does not exist.
        if ((l->Flags & kListConfidential) && !(l->Flags & (kListSubscribe | kListTellModerator)))
            return nullptr;
        return l;
    }

    void Notify(const CUserList& list, const char* subject, const std::string& text) {
        LsNotice n;
        n.subject = Format(subject, list.name.c_str());
        n.text = text;
        // An answer to the notice is meant for the requester, not for the server.
        n.replyTo = origin_.replyAddress;
        n.moderatorOf = &list;
        c_.Send(n);
    }

    // Adds who to the list, with the welcome and the moderator's notice.
    void AddMember(const CUserList& list, const std::string& who, const std::string& given) {
        const std::string name = list.name;
        // The list passed in is read-only, so it is found again by name in the set that Change
        // hands over for altering. If it is not there, the lambda returns false and the requester
        // reads that nothing was saved.
        const bool saved = c_.Change([&](CUserListList& all) {
            CUserList* l = all.FindList(name);
            if (!l) return false;
            l->AddMember(who);
            return true;
        });
        if (!saved) {
            Add(Format(ls::kNotSaved, name.c_str()));
            return;
        }
        Add(ls::kSubscribed);
        Add("");
        std::vector<std::string> welcome;
        // A welcome of the list's own replaces both the standard lines and the text of kSubFile.
        if (c_.Welcome(list, welcome)) {
            AddAll(welcome);
        } else {
            Add(ls::kWelcome1);
            Add(Format(ls::kWelcome2, server_.c_str(), host_.c_str()));
            Add(Format(ls::kWelcome3, given.c_str()));
            AddAll(c_.TextFile(ls::kSubFile));
        }
        if (list.Flags & kListTellModerator)
            Notify(list, ls::kSubSubject, Format(ls::kSubNotice, who.c_str(), given.c_str()));
    }

    void Subscribe(const std::string& name) {
        // The lock is taken before the lists are read and kept until the command ends, so the
        // membership tested is the one that gets changed. Confirm, Unsubscribe and Moderate keep
        // the same order.
        ConfigHold config(c_);
        if (!config.Held()) return Abort(ls::kBusySub);
        auto lists = c_.Lists();
        const CUserList* list = Acceptable(*lists, name);
        if (!list) return Add(Format(ls::kUnrecognisedList, name.c_str()));
        // On such a list the moderator is told of the request whether or not kListTellModerator is
        // set, as nobody else can act on it.
        if (!(list->Flags & kListSubscribe)) {
            Add(ls::kSentToModerator1);
            Add(ls::kSentToModerator2);
            Notify(*list, ls::kSubSubject, Format(ls::kSubRefusedNotice, requester_.c_str(), name.c_str()));
            return;
        }
        if (list->FindMember(requester_)) return Add(ls::kAlreadyMember);
        // LsRequester leaves no @ in the name of a local user, so that requester joins at once;
        // all others must confirm first.
        if (requester_.find('@') == std::string::npos) return AddMember(*list, requester_, name);
        AskConfirmation(*list);
    }

    // A requester outside our domains confirms from its own mailbox first.
    void AskConfirmation(const CUserList& list) {
        std::string token;
        // Only Added leads to a mail. While an earlier request is still recent, repeating the
        // command sends nothing more to that address.
        switch (c_.AddPending(list, requester_, token)) {
            case PendingResult::Failed:
                return Add(Format(ls::kNotSaved, list.name.c_str()));
            case PendingResult::AlreadyRecent:
                return Add(Format(ls::kConfirmPending, requester_.c_str()));
            case PendingResult::Added:
                break;
        }
        LsNotice n;
        n.to = requester_;
        n.subject = Format(ls::kConfirmSubject, list.name.c_str(), list.name.c_str(), token.c_str());
        n.text = Format(ls::kConfirmText, requester_.c_str(), list.name.c_str(), server_.c_str(),
                        host_.c_str(), list.name.c_str(), token.c_str());
        c_.Send(n);
        Add(Format(ls::kConfirmSent, requester_.c_str()));
        Add(ls::kConfirmSent2);
    }

    // "confirm <list> <token>" from the body or the subject of a reply.
    void Confirm(const std::string& line) {
        const std::string name = Word(line, 1);
        const std::string token = Word(line, 2);
        ConfigHold config(c_);
        if (!config.Held()) return Abort(ls::kBusySub);
        auto lists = c_.Lists();
        const CUserList* list = Acceptable(*lists, name);
        if (!list || !(list->Flags & kListSubscribe))
            return Add(Format(ls::kUnrecognisedList, name.c_str()));
        // The address to add comes from the pending request, not from the sender of this message,
        // so a reply from another mailbox still adds the one that asked. A missing token is
        // answered like an unknown one.
        const std::string who = token.empty() ? std::string() : c_.TakePending(*list, token);
        if (who.empty()) return Add(Format(ls::kConfirmUnknown, list->name.c_str()));
        // Tested again, because the address can have joined since it asked, for instance through a
        // moderator's ADD.
        if (list->FindMember(who)) return Add(ls::kAlreadyMember);
        AddMember(*list, who, list->name);
    }

    // "confirm <list> <token>" made from a subject holding {Confirm:<list>:<token>}.
    std::string SubjectConfirmation() const {
        const std::string& s = origin_.subject;
        const size_t open = hk::FindText(s, ls::kConfirmTag);
        if (open == std::string::npos) return std::string();
        // sizeof counts the closing zero of the tag, hence the -1: start is the first character of
        // the list name. The subject "Re: {Confirm:news:4711}" gives "confirm news 4711".
        const size_t start = open + sizeof ls::kConfirmTag - 1;
        const size_t close = s.find('}', start);
        const size_t colon = s.find(':', start);
        // The colon must lie inside the braces. In "{Confirm:news} at 10:30" the first colon after
        // the tag comes behind the brace, so this is no confirmation.
        if (close == std::string::npos || colon == std::string::npos || colon > close) return std::string();
        const std::string name = s.substr(start, colon - start);
        const std::string token = s.substr(colon + 1, close - colon - 1);
        // Confirm splits its line at blanks, so a blank inside the name or the token would shift
        // the words; such a subject is passed over.
        if (name.empty() || token.empty() || Words(name).size() != 1 || Words(token).size() != 1)
            return std::string();
        return std::string("confirm ") + name + " " + token;
    }

    void Unsubscribe(const std::string& name) {
        ConfigHold config(c_);
        if (!config.Held()) return Abort(ls::kBusyUns);
        auto lists = c_.Lists();
        const bool all = name == "*";
        std::vector<const CUserList*> chosen;
        if (all) {
            // With "*" a list is taken only if a search for its name leads back to this very
            // entry, because the removal below goes by name.
            for (const CUserList& l : lists->Lists())
                if (Acceptable(*lists, l.name) == &l) chosen.push_back(&l);
        } else {
            const CUserList* l = Acceptable(*lists, name);
            if (!l) return Add(Format(ls::kUnrecognisedList, name.c_str()));
            chosen.push_back(l);
        }
        std::vector<const CUserList*> left;
        for (const CUserList* l : chosen) {
            // Only a list asked for by name brings the complaint about a missing membership; "*"
            // is expected to meet lists the requester is not on.
            if (l->FindMember(requester_)) left.push_back(l);
            else if (!all) Add(ls::kNotMember);
        }
        if (left.empty()) return;
        // One Change covers all the chosen lists, so there is one outcome for them, and the loop
        // below reports it for each.
        const bool saved = c_.Change([&](CUserListList& copy) {
            for (const CUserList* l : left)
                if (CUserList* mine = copy.FindList(l->name)) mine->RemoveMember(requester_);
            return true;
        });
        for (const CUserList* l : left) {
            if (!saved) {
                Add(Format(ls::kNotSaved, l->name.c_str()));
                continue;
            }
            Add(Format(ls::kUnsubscribed, l->name.c_str()));
            AddAll(c_.TextFile(ls::kUnsubFile));
            if (l->Flags & kListTellModerator)
                Notify(*l, ls::kUnsSubject, Format(ls::kUnsNotice, requester_.c_str(), l->name.c_str()));
        }
    }

    bool IsModerator(const CUserList& list, const CUserListList& all) const {
        const std::string& reply = origin_.replyAddress;
        const std::string local = reply.substr(0, reply.find('@'));
        // A list with no moderator matches nobody, so it cannot be changed by mail even with the
        // right password.
        if (local.empty() || list.moderator.empty()) return false;
        if (SameText(local, list.moderator)) return true;
        const CUserList* mods = all.FindList(list.moderator);
        return mods && mods->IsDistributionList() &&
               (mods->IsMember(local, all) || mods->IsMember(reply, all));
    }

    // Reads the member lines up to `end`; calls use(address) for each.
    void MemberBlock(const char* end, const std::function<void(const std::string&)>& use) {
        std::string line;
        // A block without its end line runs to the end of the message, and the addresses read
        // until then still count. Blank lines and lines starting with # are skipped.
        while (Next(line)) {
            if (line.empty() || line[0] == '#') continue;
            if (SameText(line, end)) return;
            use(line);
        }
    }

    void Moderate(const std::string& name) {
        ConfigHold config(c_);
        if (!config.Held()) return Abort(ls::kBusyMod);
        auto lists = c_.Lists();
        const CUserList* list = lists->FindList(name);
        // Acceptable is not used here: a confidential list can be moderated too, as long as it has
        // kListRemoteAdmin. A list without that flag is answered like an unknown one.
        if (!list || !list->IsMailingList() || !(list->Flags & kListRemoteAdmin))
            return Add(Format(ls::kUnrecognisedList, name.c_str()));
        LogPrintf(2, ls::kModerating, list->name.c_str(), origin_.replyAddress.c_str());
        if (!IsModerator(*list, *lists)) {
            LogPrintf(0, ls::kNotModeratorLog, origin_.replyAddress.c_str());
            return Add(Format(ls::kNotAllowed, list->name.c_str()));
        }
        // The edits go to this copy and reach the stored lists in one Change at the end. A wrong
        // password returns before that, so edits made earlier under the same command are dropped
        // with it.
        CUserList work = *list;
        bool authorised = false;
        bool changed = false;
        std::string line;
        while (Next(line)) {
            if (line.empty()) continue;
            if (StartsText(line, "PASS")) {
                // A list without a password cannot be moderated by mail.
                if (list->password.empty() || Word(line, 1) != list->password) {
                    LogPrintf(0, ls::kWrongPasswordLog, origin_.replyAddress.c_str());
                    Add(Format(ls::kNotAllowed, list->name.c_str()));
                    return;
                }
                // Holds for the ADD and REMOVE blocks that follow under this command; another MOD
                // command starts without it.
                authorised = true;
                Add(Format(ls::kModStarted, list->name.c_str()));
            } else if (StartsText(line, "ENDMOD")) {
                Add(ls::kModEnded);
                break;
            } else if (SameText(line, "ADD")) {
                if (!authorised) {
                    Add(ls::kAddNeedsPassword);
                    continue;
                }
                int added = 0;
                MemberBlock("ENDADD", [&](const std::string& a) {
                    // An address given twice in one block is added once: the second time it is
                    // found in `work` and reported as existing.
                    if (work.FindMember(a)) {
                        Add(Format(ls::kExistingMember, a.c_str()));
                        // The call must stand left of the ||. With `changed` first, it would be
                        // skipped after any earlier change, and the member would stay suspended.
                        changed = work.SetSuspended(a, false) || changed;
                    } else {
                        work.AddMember(a);
                        ++added;
                        changed = true;
                    }
                });
                // This counts additions to the working copy; should the save fail, the kNotSaved
                // line follows later in the response.
                Add(Format(ls::kMembersAdded, added));
            } else if (SameText(line, "REMOVE")) {
                if (!authorised) {
                    Add(ls::kRemoveNeedsPassword);
                    continue;
                }
                int removed = 0;
                MemberBlock("ENDREMOVE", [&](const std::string& a) {
                    if (work.RemoveMember(a)) {
                        ++removed;
                        changed = true;
                    } else {
                        Add(Format(ls::kNotAMember, a.c_str()));
                    }
                });
                Add(Format(ls::kMembersRemoved, removed));
            } else {
                Add(Format(ls::kBadModCommand, line.c_str()));
            }
        }
        if (!changed) return;
        const bool saved = c_.Change([&](CUserListList& copy) {
            // The whole entry is replaced, not just its members. Any other change made to the list
            // since the copy was taken would be lost, which is why the configuration lock is held
            // throughout.
            CUserList* mine = copy.FindList(work.name);
            if (!mine) return false;
            *mine = work;
            return true;
        });
        if (!saved) Add(Format(ls::kNotSaved, list->name.c_str()));
    }

    ListServerContext& c_;
    const LsOrigin& origin_;
    const std::function<bool(std::string&)>& next_;
    std::string requester_;
    std::string server_, host_;
    ListServerResult result_;
    bool echoed_ = false;
    bool valid_ = false;
    // Go tests this before it fetches a line, so nothing more is read from the message once it is
    // set.
    bool stop_ = false;
    int errors_ = 0;
};

}  // namespace

ListServerResult RunListServer(ListServerContext& context, const LsOrigin& origin,
                               const std::function<bool(std::string&)>& next) {
    ListServerResult result = Run(context, origin, next).Go();
    // An aborted run gets no completion line, since its commands were not all carried out. The
    // lines gathered so far are returned all the same.
    if (!result.aborted) {
        result.lines.push_back("");
        result.lines.push_back(Format(ls::kCompleted, FormatRfc822Date().c_str()));
    }
    return result;
}

}  // namespace qelta
