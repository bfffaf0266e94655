// RecipientResolve - turns one address into recipient entries.
//
// An address passes, in order: the SMTP forwarding table, the ListServer
// name, the mailbox mappings (every match applies; "~@" domain mappings only
// when nothing matched the address exactly), then for a local or mapped
// name: a list, a list's owner, a user, the fax server, and last the rules
// for unknown users. Users expand through their assistant and forwarding
// address; the names being expanded are remembered, so a user met again on
// its own forwarding or assistant chain is delivered to instead of being
// followed round the loop.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "core/Log.h"
#include "core/Settings.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/DefaultDomain.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"
#include "store/MailboxMapping.h"
#include "store/StoreNames.h"
#include "store/UserList.h"

namespace qelta {

namespace {

namespace rt = router_text;
using router_internal::Forwarded;
using router_internal::NormalMailMode;

constexpr std::string_view kInwardPrefix = "In:";
constexpr std::string_view kOwnerSuffix = "_Owner";

// Without an installed findList hook every name counts as "no list", so routing goes on to users
// and the unknown-user rules. Use out only after a true result.
bool FindList(std::string_view name, ListFacts& out) {
    auto hooks = GetRouterHooks();
    return hooks->findList && hooks->findList(name, out);
}

// The ListServer exists only once its handler is installed; until then its
// name is an ordinary name.
bool IsListServerName(std::string_view local) {
    auto settings = GetSettings();
    // An empty ListServerName switches the name off, so it is ruled out before the comparison.
    return GetRouterHooks()->listServerMessage && !settings->ListServerName.empty() &&
           SameName(local, settings->ListServerName);
}

bool IsFaxNumber(std::string_view local) {
    return std::all_of(local.begin(), local.end(), [](char c) {
        // "(12)34-56" passes, "12 34" does not, since a blank is not accepted. The cast is needed
        // because isdigit is undefined for negative char values.
        return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '(' ||
               c == ')';
    });
}

std::string Str(std::string_view v) { return std::string(v); }

}  // namespace

// Builds an entry without adding it to the list. The stored name can differ from the one passed
// in: a remote name gains the default domain when it has none, a local one loses its domain.
// Callers therefore look for duplicates under entry.name as well.
Recipient Router::MakeEntry(std::string_view name, int kind, bool valid, bool forceRemote) const {
    Recipient r;
    r.kind = kind;
    r.valid = valid;
    r.remote = forceRemote || !IsLocalAddress(name, true, -1, 3, kForwardedNotLocal, true);
    if (r.remote) {
        r.name = QualifyAddress(name);
        r.forwarded = Forwarded(r.name, kForwardAllRules);
    } else {
        std::string domain;
        r.name = SplitAddress(name, domain);
    }
    return r;
}

// Both a test and an update: true means the name is already listed and the caller must not add it
// again. A header entry (3) met again from the envelope (0) becomes 0; the other way round it
// stays 0. The entry's valid, remote and list flags are left alone.
bool Router::KeepSmallerKind(std::string_view name, int kind) {
    Recipient* existing = Find(name);
    if (!existing) return false;
    existing->kind = std::min(existing->kind, kind);
    LogPrintf(3, rt::kAlreadyAdded, Str(name).c_str());
    return true;
}

void Router::AddRecipient(std::string_view address, bool domainTest, bool bareNamesLocal,
                          int kind, int mailServer, bool assistants, bool internal) {
    const std::string a(address);
    LogPrintf(3, rt::kCheckingName, a.c_str(), kind);

    if (Forwarded(address, kForwardAddressRules)) {
        ForceRecipient(address, false);
        return;
    }
    std::string domain;
    const std::string local = SplitAddress(address, domain);
    // Without domainTest every address counts as local, so its local part alone decides where it
    // goes, whatever the domain.
    const bool isLocal =
        domainTest ? IsLocalAddress(address, bareNamesLocal, mailServer, 0, kForwardedLocal, true)
                   : true;

    // A ListServer name at an outside domain is not forced here, and it also skips the local-name
    // forwarding test below; only a mapping can still route it.
    if (IsListServerName(local)) {
        if (isLocal) {
            ForceRecipient(local, false);
            return;
        }
    } else if (isLocal && Forwarded(local, kForwardLocalNameRules)) {
        ForceRecipient(address, false);
        return;
    }

    // Every matching mapping applies, in file order.
    bool mapped = false;
    // Set by full-address and "In:" matches only. A "*@" or bare-name match sets mapped but leaves
    // this false, so the "~@" pass still runs after it.
    bool exact = false;
    auto mappings = GetMappings();
    // mapped becomes true even if ApplyMappingTarget ignores the target: the address has met its
    // rule and must not be reported as unknown later.
    auto apply = [&](const MailboxMapping& m) {
        LogPrintf(1, rt::kMapping, local.c_str(), m.Mailbox.c_str());
        ApplyMappingTarget(m.Mailbox, address, local, kind, assistants, internal);
        mapped = true;
    };
    for (const MailboxMapping& m : mappings->Records()) {
        std::string_view ma = m.Address;
        if (ma.empty()) continue;
        if (ma.find('@') != std::string_view::npos && ma[0] != '*') {
            if (SameName(ma, address)) {
                LogPrintf(3, rt::kFoundRemoteMapping, m.Address.c_str(), m.Mailbox.c_str());
                exact = true;
                apply(m);
            } else if (!internal && StartsWithNoCase(ma, kInwardPrefix)) {
                const std::string rest(ma.substr(kInwardPrefix.size()));
                LogPrintf(3, rt::kTryInwardMapping, rest.c_str());
                const std::string trimmed(TrimAddressText(rest));
                if (SameName(trimmed, address)) {
                    LogPrintf(3, rt::kFoundInwardMapping, trimmed.c_str(), m.Mailbox.c_str());
                    exact = true;
                    apply(m);
                }
            }
        } else if (ma[0] == '*') {
            // "*@example.com" is compared from its third character on, as "example.com". The
            // length test matters for a lone "*", where substr(2) would throw.
            if (SameName(ma.size() < 2 ? std::string_view() : ma.substr(2), domain)) {
                LogPrintf(3, rt::kFoundDomainMapping, m.Address.c_str(), m.Mailbox.c_str());
                apply(m);
            }
        } else if (ma.find('@') == std::string_view::npos) {
            // A bare name such as "sales" applies to local addresses only; the same local part at
            // an outside domain is not caught.
            if (isLocal && SameName(ma, local)) {
                LogPrintf(3, rt::kFoundLocalMapping, m.Address.c_str(), m.Mailbox.c_str());
                apply(m);
            }
        }
    }
    // "~@" mappings catch the addresses of a domain nothing else named exactly.
    if (!exact) {
        // A second pass is needed because an exact match may stand later in the file than the "~@"
        // record it has to override.
        for (const MailboxMapping& m : mappings->Records()) {
            std::string_view ma = m.Address;
            if (StartsWithNoCase(ma, "~@") && SameName(ma.substr(2), domain)) {
                LogPrintf(3, rt::kFoundDomainMapping, m.Address.c_str(), m.Mailbox.c_str());
                apply(m);
            }
        }
    }

    // A mapping adds to the normal route rather than replacing it: if "joe" is mapped to "ann" and
    // a user joe exists, both are routed.
    if (mapped || isLocal) RouteLocalName(address, local, kind, assistants, internal, mapped);
    // Neither local nor mapped: nothing. Outside addresses that the provider's
    // mail was copied to are not sent out again.
}

void Router::ApplyMappingTarget(std::string_view target, std::string_view address,
                                std::string_view local, int kind, bool assistants,
                                bool internal) {
    // One special target stands for "send out" instead of naming a mailbox. It is honoured for
    // internal mail only; for other mail no entry is added, and handled_ records that the address
    // was dealt with.
    if (target != kRemoteTarget) {
        AddMailboxRecipient(target, kind, true, assistants);
    } else if (!internal) {
        LogPrintf(3, rt::kIgnoringRemote, Str(local).c_str());
        handled_ = true;
    } else {
        LogPrintf(3, rt::kAddingRemoteMapping, Str(local).c_str());
        AddForcedRemote(address, kind);
    }
}

// The first match wins, so a list hides a user of the same name. A list closed to internet access
// is passed over for mail that is not internal, and the name is then tried against the later
// rules.
void Router::RouteLocalName(std::string_view address, std::string_view local, int kind,
                            bool assistants, bool internal, bool mapped) {
    auto settings = GetSettings();
    ListFacts list;
    if (FindList(local, list) && (internal || list.internetAccess)) {
        LogPrintf(2, rt::kRouteToList, Str(local).c_str());
        AddMailboxRecipient(local, kind, true, assistants);
        handled_ = true;
        return;
    }
    // The length test keeps the subtraction from wrapping for names shorter than the suffix.
    // "news_Owner" has 10 characters, the suffix 6, which leaves the list name "news".
    if (local.size() >= kOwnerSuffix.size() &&
        SameName(local.substr(local.size() - kOwnerSuffix.size()), kOwnerSuffix)) {
        const std::string listName(local.substr(0, local.size() - kOwnerSuffix.size()));
        ListFacts owned;
        if (FindList(listName, owned) && (internal || owned.internetAccess)) {
            LogPrintf(2, rt::kRouteToOwner, listName.c_str());
            if (!owned.moderator.empty())
                AddMailboxRecipient(owned.moderator, kind, true, assistants);
            // Set even when the list has no moderator: the name was recognised, although nobody is
            // added for it.
            handled_ = true;
            return;
        }
    }
    auto users = GetUsers();
    if (const UserRecord* user = users->FindUser(local)) {
        LogPrintf(2, rt::kDefaultRoute, Str(local).c_str());
        AddMailboxRecipient(user->UserId, kind, true, assistants);
        return;
    }
    // Tried after the user lookup, so a user whose name is all digits keeps their own mail.
    if (!settings->FaxServerName.empty() && IsFaxNumber(local)) {
        LogPrintf(2, rt::kRouteToFax, Str(local).c_str(), settings->FaxServerName.c_str());
        AddMailboxRecipient(settings->FaxServerName, kind, true, assistants);
        return;
    }
    // A mapped address has been dealt with by its mapping; its local part
    // not being a user of ours is no reason to report it as unknown.
    if (mapped) return;

    LogPrintf(3, "%s", rt::kCheckingUnknownForward);
    // forceRemote is set because the name has no mailbox here and the entry must go out whatever
    // IsLocalAddress says.
    if (Forwarded(local, kForwardUnknownRule)) {
        ForceRecipient(address, true);
        return;
    }
    if (!settings->UnknownIsRemote) {
        LogPrintf(3, rt::kUnknownAddress, Str(local).c_str());
        // With Bounce set, the invalid entry is added first. The next step then either meets that
        // same entry, where KeepSmallerKind prevents a second one, or adds the error recipient
        // beside it.
        if (settings->Bounce) AddMailboxRecipient(local, kind, false, assistants);
        if (!NormalMailMode() || internal)
            AddMailboxRecipient(local, kind, false, assistants);
        else
            AddMailboxRecipient(ErrorRecipient(), kKindEnvelope, true, assistants);
    } else if (internal) {
        LogPrintf(3, rt::kAddingRemoteUnknown, Str(local).c_str());
        AddForcedRemote(address, kind);
    } else {
        LogPrintf(3, rt::kIgnoringUnknownRemote, Str(local).c_str());
        handled_ = true;
    }
}

// The address keeps its own domain; only a bare name gets the default one.
void Router::AddForcedRemote(std::string_view address, int kind) {
    Recipient entry = MakeEntry(address, kind, true, true);
    // Compared under the qualified name, because that is what the list stores for a remote entry.
    if (KeepSmallerKind(entry.name, kind)) return;
    recipients_.push_back(std::move(entry));
    AddAddressedName(address);
}

void Router::ForceRecipient(std::string_view address, bool forceRemote) {
    LogPrintf(3, rt::kForcing, Str(address).c_str());
    Recipient entry = MakeEntry(address, kKindForced, true, forceRemote);
    // Looks for the address as given and then as MakeEntry would store it, since either form may
    // be listed. A listed header entry (3) drops to kKindForced (1), while an envelope entry (0)
    // keeps its kind.
    Recipient* existing = Find(address);
    if (!existing) existing = Find(entry.name);
    if (existing) {
        existing->kind = std::min(existing->kind, static_cast<int>(kKindForced));
        LogPrintf(3, rt::kAlreadyAdded, Str(address).c_str());
        return;
    }
    recipients_.push_back(std::move(entry));
    AddAddressedName(address);
}

void Router::AddMailboxRecipient(std::string_view name, int kind, bool valid, bool assistants) {
    if (KeepSmallerKind(name, kind)) return;
    // A valid name is expanded and may yield several entries or a different one. An invalid name
    // is stored as given, with no lookup.
    if (valid) {
        // Lists are read from their published snapshot, which stands still
        // for the whole expansion.
        ExpandRecipient(name, kind, assistants, true, 0);
        return;
    }
    LogPrintf(3, rt::kAddingInvalid, Str(name).c_str());
    Recipient entry;
    entry.name.assign(name);
    entry.kind = kind;
    entry.valid = false;
    recipients_.push_back(std::move(entry));
    AddAddressedName(name);
}

// Returns false only for a local name that is neither an expandable list nor a user; ExpandUser
// relies on this to keep the mail with the original user. A name already listed counts as success.
// With lists false, as for assistants and forwarding addresses, a list name is looked up as a
// user.
bool Router::ExpandRecipient(std::string_view name, int kind, bool assistants, bool lists,
                             int depth) {
    LogPrintf(3, rt::kExpanding, Str(name).c_str());
    if (KeepSmallerKind(name, kind)) return true;

    if (!IsLocalAddress(name, true, -1, 1, kForwardedNotLocal, true)) {
        AddAddressedName(name);
        Recipient entry = MakeEntry(name, kind, true, false);
        // Checked again because MakeEntry may have qualified the name, which the test at the top
        // saw only as given.
        if (!KeepSmallerKind(entry.name, kind)) recipients_.push_back(std::move(entry));
        return true;
    }
    std::string domain;
    const std::string q = SplitAddress(name, domain);
    ListFacts list;
    if (lists && depth < kMaxExpandDepth && FindList(q, list)) {
        Recipient entry;
        entry.name = q;
        entry.kind = kind;
        entry.list = true;
        if (list.distribution || expandLists_) {
            LogPrintf(3, rt::kExpandingList, q.c_str());
            // The list's own entry goes in before its members are expanded. A list that contains
            // itself, directly or through another list, then meets its entry and stops there.
            if (!KeepSmallerKind(q, kind)) recipients_.push_back(std::move(entry));
            for (const ListMember& member : list.members)
                if (!member.suspended) ExpandRecipient(member.name, kind, assistants, true, depth + 1);
        } else {
            LogPrintf(3, rt::kRememberList, q.c_str());
            if (!KeepSmallerKind(q, kind)) recipients_.push_back(std::move(entry));
        }
        return true;
    }
    AddAddressedName(name);
    auto users = GetUsers();
    const UserRecord* user = users->FindUser(q);
    if (!user) {
        LogPrintf(-1, rt::kUnexpectedInvalid, q.c_str());
        Recipient entry;
        entry.name = q;
        entry.kind = kind;
        entry.valid = false;
        if (!KeepSmallerKind(q, kind)) recipients_.push_back(std::move(entry));
        return false;
    }
    return ExpandUser(*user, kind, assistants, depth);
}

// A bare sender "ann" matches at once; with a domain, the local part counts only if the whole
// address is local, so ann at an outside domain is not taken for the assistant.
bool Router::SenderIs(std::string_view name) const {
    if (SameName(sender_, name)) return true;
    std::string domain;
    const std::string senderLocal = SplitAddress(sender_, domain);
    return !domain.empty() && SameName(senderLocal, name) &&
           IsLocalAddress(sender_, true, -1, 0, kForwardingIgnored, false);
}

// Ends with the user's own entry unless the mail went to the assistant alone or to the forwarding
// address. Always returns true, because the user exists.
bool Router::ExpandUser(const UserRecord& user, int kind, bool assistants, int depth) {
    bool deliver = true;
    // Met again while its own assistant or forwarding is being followed (or
    // nested too deep): the user gets the message, so a loop ends in a delivery.
    if (!Expanding(user.UserId) && depth < kMaxExpandDepth) {
        // Must be paired with the pop_back below, so no return may come between them. If joe
        // forwards to ann and ann to joe, the inner visit finds joe here and adds him; ann and the
        // outer joe then count as forwarded, leaving one entry for joe.
        expanding_.push_back(user.UserId);
        // Mail the assistant sends is not diverted back to the assistant.
        if (assistants && !user.Assistant.empty() && !SenderIs(user.Assistant)) {
            if (user.SendOnlyToAssistant) deliver = false;
            LogPrintf(3, rt::kAttemptAssistant, user.Assistant.c_str());
            // Passing assistants as false keeps the assistant's own assistant out of the chain,
            // though the assistant's forwarding address is still followed. On failure deliver is
            // restored, so SendOnlyToAssistant cannot lose the message.
            if (!ExpandRecipient(user.Assistant, kind, false, false, depth + 1)) {
                LogPrintf(-1, rt::kAssistantFailed, user.Assistant.c_str(), user.UserId.c_str());
                deliver = true;
            }
        }
        // Skipped once the mail has gone to the assistant alone. A successful forward replaces the
        // user's own copy; a failed one leaves it in place.
        if (deliver && !user.ForwardTo.empty() && (user.Options & kUserUseForwarding)) {
            LogPrintf(3, rt::kAttemptForward, user.ForwardTo.c_str());
            if (ExpandRecipient(user.ForwardTo, kind, false, false, depth + 1)) deliver = false;
        }
        expanding_.pop_back();
    }
    // The duplicate test also covers a user already added further down the chain, such as one
    // whose assistant forwards back to them.
    if (deliver && !KeepSmallerKind(user.UserId, kind)) {
        Recipient entry;
        entry.name = user.UserId;
        entry.kind = kind;
        recipients_.push_back(std::move(entry));
    }
    return true;
}

// Remote entries and lists stay even if their name matches; only plain local entries are removed.
void Router::RemoveLocalRecipients(const std::vector<std::string>& names) {
    std::erase_if(recipients_, [&](const Recipient& r) {
        return !r.remote && !r.list &&
               std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return SameName(n, r.name); });
    });
}

void Router::RedirectInvalidRecipients(bool assistants) {
    auto users = GetUsers();
    bool redirect = false;
    std::vector<Recipient> kept;
    for (Recipient& r : recipients_) {
        // Judged by a fresh user lookup, not by the valid flag, so entries added by any route are
        // tested alike.
        if (!r.remote && !r.list && !users->FindUser(r.name)) {
            LogPrintf(1, rt::kRedirecting, r.name.c_str());
            redirect = true;
        } else {
            kept.push_back(std::move(r));
        }
    }
    // The kept entries must be back in place before the default user is added, since
    // AddMailboxRecipient searches and extends recipients_. However many names were dropped, the
    // default user is added once.
    recipients_ = std::move(kept);
    if (redirect) AddMailboxRecipient(GetSettings()->DefaultUser, kKindEnvelope, true, assistants);
    for (const Recipient& r : recipients_) LogPrintf(3, rt::kRecipientLine, r.name.c_str());
}

}  // namespace qelta
