// AddressParser - GetAddrSpec, GetFirstAddrSpec, GetAddrSpecSingleAddress,
// IsSingleAddressName and SplitAddress.
//
// One address is taken at a time; the index is left on the token after it
// (leading spaces included in what was consumed), so a list is read by
// stepping over each "," in turn.
#include "router/AddressParser.h"

#include <cctype>

#include "core/Log.h"
#include "core/Settings.h"
#include "router/AddressLookups.h"
#include "router/ParseLock.h"
#include "router/ParseTexts.h"

namespace qelta {

namespace {

// Trims on the left, then cuts at the first space.
std::string FinishAddress(const std::string& r) {
    std::string_view v = TrimAddressTextLeft(r);
    size_t sp = v.find(' ');
    if (sp != std::string_view::npos) v = v.substr(0, sp);
    return std::string(v);
}

// Inside "<" after an "@" that starts a source route: skip up to and
// including ":". False (and `i` past the offending ">") when the route ends
// without one.
bool SkipSourceRoute(const AddressTokens& t, size_t& i) {
    const size_t n = t.size();
    ++i;   // the "@"
    while (i < n && t[i] != ":" && t[i] != ">") ++i;
    if (i < n && t[i] == ":") {
        ++i;
        return true;
    }
    if (i < n) ++i;   // the ">" that came first
    LogPrintf(0, "%s", parse_texts::kInvalidRoute);
    return false;
}

void SkipSpaces(const AddressTokens& t, size_t& i) {
    while (i < t.size() && t[i] == " ") ++i;
}

// The inside of an angle address, from the token after "<" into r: comment
// tokens go to onComment, ">" ends it (consumed), an "@" before anything
// else starts a source route. False when that route has no ":".
template <class OnComment>
bool ReadAngleAddress(const AddressTokens& t, size_t& i, std::string& r, OnComment onComment) {
    while (i < t.size()) {
        const std::string& a = t[i];
        if (IsCommentToken(a)) {
            onComment(a);
            ++i;
        } else if (a == ">") {
            ++i;
            return true;
        } else if (a == "@" && r.empty()) {
            if (!SkipSourceRoute(t, i)) return false;
        } else {
            r += a;
            ++i;
        }
    }
    return true;
}


bool IsFaxNumber(std::string_view local) {
    for (char c : local) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '+' && c != '(' &&
            c != ')')
            return false;
    }
    return true;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string SplitAddress(std::string_view address, std::string& domain) {
    size_t at = address.find('@');
    if (at == std::string_view::npos) {
        domain.clear();
        return std::string(address);
    }
    domain.assign(address.substr(at + 1));
    return std::string(address.substr(0, at));
}

std::string GetAddrSpec(const AddressTokens& t, size_t& index, bool phrase) {
    const size_t n = t.size();
    size_t i = index;
    SkipSpaces(t, i);
    std::string r;
    bool angle = false;
    while (i < n) {
        const std::string& tok = t[i];
        if (tok == "," || tok == ";") break;
        if (tok == " " && !phrase) {
            // Without display names the address ends at a space, unless an
            // angle address follows it.
            if (i + 1 >= n || t[i + 1] != "<") break;
            ++i;
            continue;
        }
        if (IsCommentToken(tok)) {
            ++i;
            continue;
        }
        if (tok == "<") {
            r.clear();
            angle = true;
            ++i;
            if (!ReadAngleAddress(t, i, r, [](const std::string&) {})) {
                index = i;
                return std::string();
            }
            break;
        }
        r += tok;
        ++i;
    }
    index = i;
    if (!angle && r.find('@') == std::string::npos) r.clear();
    std::string result = FinishAddress(r);
    LogPrintf(3, parse_texts::kFoundAddressSpec, result.c_str());
    return result;
}

std::string GetFirstAddrSpec(std::string_view value, bool phrase) {
    std::lock_guard<std::recursive_mutex> g(ParseLock());
    AddressTokens tokens;
    TokenizeAddress(value, tokens, false);
    size_t index = 0;
    return GetAddrSpec(tokens, index, phrase);
}

void ForEachListAddress(const AddressTokens& tokens, const std::function<std::string(size_t&)>& take,
                        const std::function<void(const std::string&)>& use) {
    size_t i = 0;
    while (i < tokens.size()) {
        const std::string address = take(i);
        if (!address.empty()) use(address);
        if (i >= tokens.size() || tokens[i] != ",") break;
        ++i;
    }
}

std::vector<std::string> GetAddrSpecList(const AddressTokens& tokens, bool phrase) {
    std::vector<std::string> out;
    ForEachListAddress(
        tokens, [&](size_t& i) { return GetAddrSpec(tokens, i, phrase); },
        [&](const std::string& a) { out.push_back(a); });
    return out;
}

bool IsSingleAddressName(std::string_view text, int /*mailServer*/) {
    auto hooks = GetAddressLookups();
    auto settings = GetSettings();
    std::string domain;
    const std::string local = SplitAddress(text, domain);

    if (hooks->forwardFullAddress && hooks->forwardFullAddress(text)) return true;
    if (SameName(local, settings->ListServerName)) return true;
    if (hooks->forwardLocalName && hooks->forwardLocalName(local)) return true;
    if (hooks->forEachMapping) {
        bool found = false;
        hooks->forEachMapping([&](std::string_view address, std::string_view) {
            if (address.find('@') == std::string_view::npos)
                found = SameName(address, local);
            else if (address[0] == '*' || address[0] == '~')
                // A domain mapping: marker, "@", then the domain.
                found = SameName(address.substr(address.size() < 2 ? address.size() : 2), domain);
            else
                found = SameName(address, text);
            return found;
        });
        if (found) return true;
    }
    if (hooks->listWithInternetAccess && hooks->listWithInternetAccess(local)) return true;
    if (hooks->userExists && hooks->userExists(local)) return true;
    return !settings->FaxServerName.empty() && IsFaxNumber(local);
}

std::string GetAddrSpecSingleAddress(const AddressTokens& t, size_t& index, int mailServer) {
    if (mailServer < 0) {
        LogPrintf(-1, parse_texts::kSingleBadServer, mailServer);
        return std::string();
    }
    auto settings = GetSettings();
    if (static_cast<size_t>(mailServer) >= settings->MailServers.size()) {
        LogPrintf(-1, parse_texts::kSingleBadServer, mailServer);
        return std::string();
    }
    if (settings->MailServers[static_cast<size_t>(mailServer)].RoutingMethod != 3) {
        LogPrintf(255, parse_texts::kSingleNotSingle, mailServer);
        return std::string();
    }

    const size_t n = t.size();
    size_t i = index;
    SkipSpaces(t, i);
    std::string a, c, outer, inner;
    bool angle = false;
    // A comment that names something we deliver to is kept as a candidate.
    auto noteComment = [mailServer](const std::string& token, const char* foundText,
                                    std::string& keep) {
        const std::string text = token.substr(1);
        LogPrintf(2, foundText, text.c_str());
        std::string trimmed(TrimAddressText(text));
        if (IsSingleAddressName(trimmed, mailServer)) {
            LogPrintf(2, "%s", parse_texts::kCommentValid);
            keep = std::move(trimmed);
        }
    };
    while (i < n) {
        const std::string& tok = t[i];
        if (tok == "," || tok == ";") break;
        if (IsCommentToken(tok)) {
            noteComment(tok, parse_texts::kFoundComment, outer);
            ++i;
            continue;
        }
        if (tok == "<") {
            a.clear();
            angle = true;
            ++i;
            auto noteInner = [&](const std::string& in) {
                noteComment(in, parse_texts::kFoundInnerComment, inner);
            };
            if (!ReadAngleAddress(t, i, a, noteInner)) {
                index = i;
                return std::string();
            }
            // The address ends at its ">", as in GetAddrSpec: a comment
            // after it does not name the recipient. What follows up to the
            // "," is passed over, so the next address of a list is found.
            while (i < n && t[i] != "," && t[i] != ";") ++i;
            break;
        }
        c += tok;
        ++i;
    }
    index = i;
    if (!angle) {
        a = std::move(c);
        c.clear();
    }
    a = FinishAddress(a);

    auto hooks = GetAddressLookups();
    const bool local = hooks->isLocalAddress &&
                       hooks->isLocalAddress(a, true, mailServer, 0, kForwardedNotLocal, true);
    if (!local) {
        LogPrintf(2, parse_texts::kNotLocalAddrSpec, a.c_str());
        return a;
    }
    if (!inner.empty()) {
        LogPrintf(2, parse_texts::kUsingInner, inner.c_str());
        return inner;
    }
    if (!outer.empty()) {
        LogPrintf(2, parse_texts::kUsingComment, outer.c_str());
        return outer;
    }
    std::string text(TrimAddressText(c));
    if (!text.empty() && IsSingleAddressName(text, mailServer)) {
        LogPrintf(2, parse_texts::kUsingText, text.c_str());
        return text;
    }
    LogPrintf(2, parse_texts::kUsingAddrSpec, a.c_str());
    return a;
}

std::vector<std::string> GetSingleAddressList(const AddressTokens& tokens, int mailServer) {
    std::vector<std::string> out;
    ForEachListAddress(
        tokens, [&](size_t& i) { return GetAddrSpecSingleAddress(tokens, i, mailServer); },
        [&](const std::string& a) { out.push_back(a); });
    return out;
}

}  // namespace qelta
