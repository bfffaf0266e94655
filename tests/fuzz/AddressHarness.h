// AddressHarness - one small world of users, mappings, lists and settings,
// and a run of every address routine over one input with the properties
// that must hold for any input.
//
// Shared by fuzz_address and the router unit tests, so every table case of
// the tests is also proved to pass the fuzz checks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings.h"
#include "router/AddressLookups.h"
#include "router/AddressParser.h"
#include "router/AddressTokenizer.h"
#include "router/DefaultDomain.h"
#include "router/HeaderRewrite.h"
#include "router/ReplyAddress.h"

namespace qelta::harness {

struct WorldUser {
    const char* name;
    const char* reply;
};

inline constexpr WorldUser kWorldUsers[] = {
    {"fred", ""},
    {"joe", "Joe Bloggs <joe.bloggs@isp.example>"},
    {"mary", "mary.m"},
    {"ann", "(nobody) \"x\" <>"},
};
inline constexpr const char* kWorldMappings[][2] = {
    {"sales", "fred"},
    {"*@shop.example", "joe"},
    {"~@old.example", "mary"},
    {"info@lan.example", "fred"},
};
inline constexpr char kWorldDomain[] = "lan.example";

// Domains this world accepts as its own.
inline bool WorldDomain(std::string_view d) { return SameName(d, kWorldDomain) || SameName(d, "example.com"); }

inline bool WorldForwardFull(std::string_view address) {
    std::string domain;
    SplitAddress(address, domain);
    return SameName(domain, "fwd.example");
}

inline const WorldUser* WorldFindUser(std::string_view address) {
    std::string domain;
    std::string local = SplitAddress(address, domain);
    if (!domain.empty() && !WorldDomain(domain)) return nullptr;
    for (const WorldUser& u : kWorldUsers)
        if (SameName(local, u.name)) return &u;
    return nullptr;
}

// Settings of the world: mail server 0 routes on single addresses, 1 on recipients.
inline std::shared_ptr<ServerSettings> WorldSettings() {
    auto s = std::make_shared<ServerSettings>(DefaultSettings());
    s->DefaultDomain = kWorldDomain;
    s->ListServerName = "ListServer";
    s->FaxServerName = "faxbox";
    s->LogLevel = 3;
    s->MailServers.resize(2);
    s->MailServers[0].RoutingMethod = 3;
    s->MailServers[1].RoutingMethod = 1;
    return s;
}

inline void InstallAddressWorld() {
    PublishSettings(WorldSettings());
    AddressLookups l;
    l.isLocalAddress = [](std::string_view a, bool bareLocal, int, int, int forwarding, bool) {
        if (forwarding != kForwardingIgnored && WorldForwardFull(a)) return forwarding == kForwardedLocal;
        std::string domain;
        SplitAddress(a, domain);
        return domain.empty() ? bareLocal : WorldDomain(domain);
    };
    l.forwardFullAddress = WorldForwardFull;
    l.forwardLocalName = [](std::string_view local) { return SameName(local, "relay"); };
    l.forEachMapping = [](const std::function<bool(std::string_view, std::string_view)>& visit) {
        for (const auto& m : kWorldMappings)
            if (visit(m[0], m[1])) return;
    };
    l.listWithInternetAccess = [](std::string_view name) { return SameName(name, "staff"); };
    l.userExists = [](std::string_view name) { return WorldFindUser(name) != nullptr; };
    l.findUserReplyAddress = [](std::string_view address, std::string& reply) {
        const WorldUser* u = WorldFindUser(address);
        if (!u) return false;
        reply = u->reply;
        return true;
    };
    SetAddressLookups(std::move(l));
}

namespace detail {

inline bool Contains(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

inline std::string WithoutLf(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '\n') out += c;
    return out;
}

// Reads a list one address at a time, checking the index contract.
template <class Take>
std::string WalkList(const AddressTokens& tokens, Take take, std::vector<std::string>& got,
                     bool bareAddresses) {
    size_t i = 0;
    for (size_t steps = 0;; ++steps) {
        if (steps > tokens.size() + 1) return "address list walk does not end";
        const size_t before = i;
        std::string a = take(i);
        if (i < before || i > tokens.size()) return "index moved outside the tokens";
        // A routing name may be a comment or display text; an address never holds a space.
        if (bareAddresses && Contains(a, " ")) return "address holds a space: " + a;
        if (TrimAddressTextLeft(a).size() != a.size()) return "address not trimmed: " + a;
        if (!a.empty()) got.push_back(a);
        if (i >= tokens.size() || tokens[i] != ",") break;
        ++i;
    }
    return std::string();
}

}  // namespace detail

// Runs every routine over `input`; "" when every property held, else what broke.
inline std::string RunAddressHarness(std::string_view input) {
    using detail::Contains;
    for (bool record : {false, true}) {
        AddressTokens tokens;
        size_t count = TokenizeAddress(input, tokens, record);
        if (count != tokens.size()) return "token count differs from the tokens";
        size_t bytes = 0;
        for (size_t k = 0; k < tokens.size(); ++k) {
            const std::string& t = tokens[k];
            if (t.empty()) return "empty token";
            bytes += t.size();
            // (A quoted " " is a token of the same text, so only without quotes.)
            if (t == " " && !Contains(input, "\"") && (k == 0 || tokens[k - 1] == " " || Contains(tokens[k - 1], "<>@.,;:([\" \t")))
                return "space token not after a word";
        }
        // Every token byte comes from a distinct input byte.
        if (bytes > input.size()) return "tokens hold more bytes than the input";

        for (bool phrase : {false, true}) {
            std::vector<std::string> got;
            std::string err = detail::WalkList(
                tokens, [&](size_t& i) { return GetAddrSpec(tokens, i, phrase); }, got, true);
            if (!err.empty()) return err;
            if (got != GetAddrSpecList(tokens, phrase)) return "GetAddrSpecList differs from the walk";
            if (!record) {
                size_t zero = 0;
                if (GetFirstAddrSpec(input, phrase) != GetAddrSpec(tokens, zero, phrase))
                    return "GetFirstAddrSpec differs from GetAddrSpec";
            }
            for (const std::string& a : got) {
                std::string domain;
                std::string local = SplitAddress(a, domain);
                std::string joined = a.find('@') == std::string::npos ? local : local + "@" + domain;
                if (joined != a) return "SplitAddress does not give the address back: " + a;
                if (QualifyAddress(a).find('@') == std::string::npos) return "QualifyAddress left no @";
                IsSingleAddressName(a, 0);
                std::string mapped = a;
                if (MapReplyAddressOnly(mapped) && Contains(mapped, "(\"<>"))
                    return "MapReplyAddressOnly gave more than a bare address";
            }
        }
        if (record) {
            std::vector<std::string> got;
            std::string err = detail::WalkList(
                tokens, [&](size_t& i) { return GetAddrSpecSingleAddress(tokens, i, 0); }, got, false);
            if (!err.empty()) return err;
            if (got != GetSingleAddressList(tokens, 0)) return "GetSingleAddressList differs from the walk";
            for (int server : {-1, 1, 7}) {
                size_t i = 0;
                if (!GetAddrSpecSingleAddress(tokens, i, server).empty())
                    return "single-address routing answered for a server not set up for it";
            }
        }
    }

    std::string bare = BareAddress(input);
    if (Contains(bare, "(\"")) return "BareAddress kept a comment or quote";

    // With nothing rewritten the value comes back as it was, plus a LF after
    // each separating ",".
    const bool hasLf = input.find('\n') != std::string_view::npos;
    for (bool drop : {false, true}) {
        std::string out;
        RewriteAddressList(input, out, drop, [](std::string&) { return false; });
        if (!hasLf && detail::WithoutLf(out) != input) return "unchanged rewrite lost or moved text";
    }
    std::string value(input);
    AddDefaultDomainToHeader("To", value);
    std::string again = value;
    AddDefaultDomainToHeader("Cc", again);
    // A rewritten bare address is put before its comments; with quotes inside
    // comments that reordering may change what a second pass sees.
    if (!hasLf && !Contains(input, "\"") && detail::WithoutLf(again) != detail::WithoutLf(value))
        return "default domain added twice";
    std::string mapped(input);
    MapReplyAddressHeader("From", mapped);
    std::string untouched(input);
    if (AddDefaultDomainToHeader("Subject", untouched) || untouched != input)
        return "a field without addresses was rewritten";
    return std::string();
}

}  // namespace qelta::harness
