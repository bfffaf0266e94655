// HeaderRouting - finds the local recipients of a downloaded message in its
// header, by the routing method of the mail server it came from.
//
// Lines are collected into fields (continuation lines joined unchanged);
// each complete field is routed under ParseLock: everything to one mailbox,
// the recipient fields (with special fields and the Received "for" clause),
// names in the Subject, or one name chosen from each address. From,
// Sender, Reply-To and Subject set the router's own data whatever the
// method.
#include <algorithm>
#include <mutex>

#include "core/Log.h"
#include "core/Settings.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/AddressTokenizer.h"
#include "router/ParseLock.h"
#include "router/Router.h"
#include "router/RouterHooks.h"
#include "router/RouterInternal.h"
#include "router/RouterTexts.h"
#include "store/MailboxMapping.h"

namespace qelta {

namespace rt = router_text;
using namespace router_internal;

namespace {

// Values that the server's RoutingMethod setting is compared with. RouteOnHeader handles three of
// them in its switch; kRouteSubject falls to the default there and acts in the Subject branch
// further down.
enum RoutingMethod : uint32_t {
    kRouteAlways = 0,
    kRouteRecipient = 1,
    kRouteSubject = 2,
    kRouteSingleAddress = 3,
};

// Null for a negative or out-of-range index, so callers must test the result. The pointer leads
// into `s` itself: the settings object must stay alive as long as the pointer is used, which is
// why callers keep it in a local variable.
const MailServerConfig* ServerConfig(const ServerSettings& s, int mailServer) {
    if (mailServer < 0 || static_cast<size_t>(mailServer) >= s.MailServers.size()) return nullptr;
    return &s.MailServers[static_cast<size_t>(mailServer)];
}

// Compares exactly, so the name must already be trimmed and in upper case, as RouteOnHeader
// prepares it.
bool IsRecipientField(const std::string& name) {
    return name == "TO" || name == "CC" || name == "BCC" || name == "RESENT-TO" ||
           name == "RESENT-CC" || name == "RESENT-BCC";
}

// Changes ASCII letters only, independent of the locale; other bytes pass through unchanged.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string Trimmed(std::string_view text) { return std::string(TrimAddressText(text)); }

// The template of the special field `name` in RoutingFields: true when the
// field is one (templ may then be empty).
bool FindSpecialField(const std::string& routingFields, const std::string& name,
                      std::string& templ) {
    size_t pos = 0;
    // With "<=" an empty list still gets one pass over an empty line, which matches nothing; after
    // the last line pos is size() + 1 and ends the loop.
    while (pos <= routingFields.size()) {
        size_t end = routingFields.find('\n', pos);
        if (end == std::string::npos) end = routingFields.size();
        std::string_view line(routingFields.data() + pos, end - pos);
        const size_t colon = line.find(':');
        const std::string field = Trimmed(line.substr(0, colon));
        if (!field.empty() && SameName(field, name)) {
            // A line "X-To: <*>" gives the template "<*>"; both "X-To" and "X-To:" give an empty
            // one, which makes RouteSpecialField read the value as an address list. The first
            // matching line wins.
            templ = colon == std::string_view::npos ? std::string() : Trimmed(line.substr(colon + 1));
            return true;
        }
        pos = end + 1;
    }
    return false;
}

// The first address of a value (comments not recorded).
std::string FirstAddress(const std::string& value, bool phrase) {
    AddressTokens tokens;
    TokenizeAddress(value, tokens, false);
    size_t index = 0;
    return GetAddrSpec(tokens, index, phrase);
}

}  // namespace

// A NUL in a field (some providers pass them on) reads as a blank, as it
// does in the SMTP server: it must not glue itself to an address, nor end
// the field early for the parsers that stop at it.
void Router::AppendFieldText(std::string_view text) {
    // Text before this point was cleaned when it was appended, so only the new part is scanned.
    const size_t from = fieldValue_.size();
    fieldValue_.append(text);
    for (size_t i = from; i < fieldValue_.size(); ++i)
        if (fieldValue_[i] == '\0') fieldValue_[i] = ' ';
}

// Takes the header line by line. A field is complete only when the next line turns out not to be a
// continuation, so each field is routed one line late, and the empty line that ends the header
// must still route the last one. After that headerActive_ is false and further lines are ignored.
void Router::ProcessHeaderLine(std::string_view line, int mailServer, bool envelopeKnown) {
    if (!headerActive_) return;
    if (line.empty()) {
        RouteOnHeader(mailServer, envelopeKnown);
        headerActive_ = false;
        LogPrintf(3, "%s", rt::kFinishedHeader);
        auto settings = GetSettings();
        const MailServerConfig* server = ServerConfig(*settings, mailServer);
        // Decided only now because the recipients are not settled until the last field has been
        // routed. Without UseReceivedFields the "for" address is a fallback, used when no field
        // gave a recipient and handled_ is not set.
        if (server && !receivedFor_.empty() &&
            (server->UseReceivedFields || (recipients_.empty() && !handled_))) {
            LogPrintf(3, rt::kAddingReceived, receivedFor_.c_str());
            const std::string address = receivedFor_;
            AddRecipient(address, true, true, kKindHeader, mailServer, true, false);
        }
        return;
    }
    if (line[0] == ' ' || line[0] == '\t') {
        // Drops continuations of a line that had no colon, and everything after a cut: a later
        // short line would otherwise be joined to text it did not follow.
        if (!fieldPending_ || fieldCut_) return;
        // A line that would pass the limit is dropped whole, while one that fills the value
        // exactly still fits. The text collected so far stays pending and is routed as usual.
        if (fieldValue_.size() + line.size() > kHeaderValueMax) {
            // The same bound as the local SMTP server's: an endless folded
            // field must not grow without end.
            fieldCut_ = true;
            LogPrintf(1, rt::kHeaderFieldCut, fieldName_.substr(0, 100).c_str());
            return;
        }
        AppendFieldText(line);
        return;
    }
    // Must run before fieldName_ and fieldValue_ are overwritten below, since they still hold the
    // previous field.
    RouteOnHeader(mailServer, envelopeKnown);
    const size_t colon = line.find(':');
    // RouteOnHeader has cleared fieldPending_, so the continuation lines of this malformed line
    // are skipped as well.
    if (colon == std::string_view::npos) return;
    fieldName_.assign(line.substr(0, std::min(colon, kHeaderValueMax)));
    fieldValue_.clear();
    // A first line longer than the limit is clipped here without setting fieldCut_, but it leaves
    // the value full, so the next continuation line triggers the cut.
    AppendFieldText(line.substr(colon + 1, kHeaderValueMax));
    fieldCut_ = false;
    fieldPending_ = true;
}

// Routes the collected field once: clearing fieldPending_ first makes a second call do nothing
// until ProcessHeaderLine has stored another field.
void Router::RouteOnHeader(int mailServer, bool envelopeKnown) {
    if (!fieldPending_) return;
    fieldPending_ = false;
    std::lock_guard<std::recursive_mutex> parse(ParseLock());
    const std::string name = Upper(Trimmed(fieldName_));
    const std::string value = fieldValue_;
    auto settings = GetSettings();
    const MailServerConfig* server = ServerConfig(*settings, mailServer);

    if (!envelopeKnown && server) {
        switch (server->RoutingMethod) {
        case kRouteAlways:
            // Any field can trigger this, whatever its name; the test keeps the later fields from
            // adding the mailbox again.
            if (recipients_.empty()) {
                LogPrintf(3, rt::kRouteSingle, server->SingleRoute.c_str());
                AddRecipient(server->SingleRoute, false, true, kKindEnvelope, mailServer, true, false);
            }
            break;
        case kRouteRecipient: {
            std::string templ;
            if (FindSpecialField(server->RoutingFields, name, templ)) {
                // The first special field replaces whatever the ordinary ones gave.
                if (!specialHeader_) {
                    recipients_.clear();
                    receivedFor_.clear();
                }
                // From here on ordinary recipient fields and Received are ignored, while further
                // special fields add to the list instead of clearing it. The result is therefore
                // the same whether the special field stands before or after To.
                specialHeader_ = true;
                LogPrintf(3, rt::kProcessing, fieldName_.c_str(), value.c_str());
                RouteSpecialField(value, templ, mailServer);
            } else if (!specialHeader_) {
                if (name == "RECEIVED") {
                    RouteReceived(value, mailServer);
                } else if (name == "APPARENTLY-TO") {
                    LogPrintf(3, rt::kProcessing, fieldName_.c_str(), value.c_str());
                    const std::string address = FirstAddress(value, false);
                    if (!address.empty()) {
                        LogPrintf(3, rt::kTryingApparentlyTo, address.c_str());
                        AddRecipient(address, true, true, kKindApparentlyTo, mailServer, true, false);
                    }
                } else if (IsRecipientField(name)) {
                    LogPrintf(3, rt::kProcessing, fieldName_.c_str(), value.c_str());
                    RouteAddressList(value, mailServer, false);
                }
            }
            break;
        }
        case kRouteSingleAddress:
            if (IsRecipientField(name)) RouteAddressList(value, mailServer, true);
            break;
        default:
            break;
        }
    }

    if (name == "FROM") {
        const std::string address = FirstAddress(value, true);
        // From overwrites sender_, whereas Sender fills it only when it is empty, so an address in
        // From wins in either order. A From without an address leaves the earlier value alone.
        if (!address.empty()) sender_ = address;
    } else if (name == "SENDER") {
        const std::string address = FirstAddress(value, true);
        if (!address.empty() && sender_.empty()) sender_ = address;
    } else if (name == "REPLY-TO") {
        // Stored even when empty; DistributeFile then replies to sender_ instead.
        replyTo_ = FirstAddress(value, true);
    } else if (name == "SUBJECT") {
        subject_ = value;
        if (server && server->RoutingMethod == kRouteSubject) RouteSubject(value, mailServer);
    }
}

void Router::RouteSpecialField(const std::string& value, const std::string& templ,
                               int mailServer) {
    if (templ.empty()) {
        AddressTokens tokens;
        TokenizeAddress(value, tokens, false);
        ForEachListAddress(
            tokens, [&](size_t& i) { return GetAddrSpec(tokens, i, true); },
            [&](const std::string& address) {
                LogPrintf(3, rt::kTrying, address.c_str());
                AddRecipient(address, true, true, kKindHeader, mailServer, true, false);
            });
        return;
    }
    const size_t star = templ.find('*');
    if (star == std::string::npos) return;
    const std::string prefix = templ.substr(0, star);
    const std::string suffix = templ.substr(star + 1);
    LogPrintf(3, rt::kSpecialPrefSuff, prefix.c_str(), suffix.c_str());
    std::string text = Trimmed(value);
    if (!prefix.empty()) {
        // The prefix may stand anywhere in the value, and text before it is discarded. The
        // comparison is case-sensitive, as it is for the suffix.
        const size_t at = text.find(prefix);
        if (at == std::string::npos) {
            LogPrintf(3, "%s", rt::kSpecialNoPrefix);
            return;
        }
        text = text.substr(at + prefix.size());
    }
    if (!suffix.empty()) {
        // Searched after the prefix has been removed, so a suffix that also occurs earlier in the
        // value does no harm; the first one left ends the name.
        const size_t at = text.find(suffix);
        if (at == std::string::npos) {
            LogPrintf(3, "%s", rt::kSpecialNoSuffix);
            return;
        }
        text = text.substr(0, at);
    }
    LogPrintf(3, rt::kSpecialMatch, text.c_str());
    LogPrintf(3, rt::kTrying, text.c_str());
    AddRecipient(text, true, true, kKindHeader, mailServer, true, false);
}

// Only remembers the address in receivedFor_; ProcessHeaderLine decides at the end of the header
// whether it becomes a recipient.
void Router::RouteReceived(const std::string& value, int mailServer) {
    AddressTokens tokens;
    TokenizeAddress(value, tokens, false);
    size_t i = 0;
    while (i < tokens.size() && !SameName(tokens[i], "FOR")) ++i;
    if (i == tokens.size()) return;
    ++i;
    const std::string address = GetAddrSpec(tokens, i, false);
    if (address.empty()) return;
    LogPrintf(3, rt::kTryingReceived, address.c_str());
    // Only the first Received field with an accepted "for" address counts.
    if (!receivedFor_.empty()) return;
    if (address.find('@') == std::string::npos && !firstReceived_) return;
    bool accepted = Forwarded(address, kForwardAllRules) ||
                    IsLocalAddress(address, true, mailServer, 1, kForwardedLocal, true);
    if (!accepted) {
        // Accepts an address that has a mapping of its own although its domain is not accepted.
        // The match is exact, so a "*@dom" mapping does not cover the addresses of its domain
        // here.
        for (const MailboxMapping& m : GetMappings()->Records()) {
            if (m.Address.find('@') != std::string::npos && m.Address == address) {
                LogPrintf(3, rt::kFoundIncomingMapping, m.Address.c_str(), m.Mailbox.c_str());
                accepted = true;
                break;
            }
        }
    }
    if (!accepted) return;
    receivedFor_ = address;
    LogPrintf(3, rt::kTryingReceived, address.c_str());
    firstReceived_ = false;
}

// `singleAddress` must reach both the tokenizer, which then records comments too, and the choice
// of parser, since GetAddrSpecSingleAddress works on those tokens.
void Router::RouteAddressList(const std::string& value, int mailServer, bool singleAddress) {
    AddressTokens tokens;
    TokenizeAddress(value, tokens, singleAddress);
    ForEachListAddress(
        tokens,
        [&](size_t& i) {
            return singleAddress ? GetAddrSpecSingleAddress(tokens, i, mailServer)
                                 : GetAddrSpec(tokens, i, true);
        },
        [&](const std::string& address) {
            LogPrintf(3, rt::kTryingDestination, address.c_str());
            AddRecipient(address, true, true, kKindHeader, mailServer, true, false);
        });
}

// Adds each name that stands between the template's prefix and suffix. With "{*}" and "Hi {anna}
// {ben}" the first pass finds p = 3 and s = 8, adds "anna" and goes on at 9, where "ben" follows.
void Router::RouteSubject(const std::string& value, int mailServer) {
    auto settings = GetSettings();
    const MailServerConfig* server = ServerConfig(*settings, mailServer);
    if (!server) return;
    LogPrintf(3, rt::kSearchingSubject, value.c_str());
    const std::string& templ = server->SubjectTemplate;
    const size_t star = templ.find('*');
    if (star == std::string::npos) return;
    const std::string prefix = templ.substr(0, star);
    const std::string suffix = templ.substr(star + 1);
    size_t pos = 0;
    while (pos <= value.size()) {
        const size_t p = value.find(prefix, pos);
        if (p == std::string::npos) break;
        const size_t start = p + prefix.size();
        // With an empty prefix start equals p; searching from p + 1 keeps the candidate at least
        // one character long.
        const size_t s = value.find(suffix, std::max(p + 1, start));
        if (s == std::string::npos) break;
        const std::string candidate = value.substr(start, s - start);
        // "{{name}": the inner opening brace starts the real name.
        if (!prefix.empty() && candidate.find(prefix) != std::string::npos) {
            // For "{{anna}" the first candidate is "{anna"; going on at 1 finds the inner brace
            // and then "anna".
            pos = p + 1;
            continue;
        }
        const std::string name = Trimmed(candidate);
        if (!name.empty()) {
            LogPrintf(3, rt::kFoundSubjectRecipient, name.c_str());
            AddRecipient(name, true, true, kKindHeader, mailServer, true, false);
        }
        // Steps over the suffix so that, with a template such as "#*#", the mark closing one name
        // is not taken as opening the next.
        pos = s + (suffix.empty() ? 1 : suffix.size());
    }
}

}  // namespace qelta
