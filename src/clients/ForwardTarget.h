// ForwardTarget - where a forwarding queue file goes: its forward line read
// as host and port, MX domain and TLS options, and the mail hosts of a
// domain found through the system's resolver.
//
// The forward line is the rule's target followed by its options:
//   branch-host            host name or dotted address, port 25
//   branch-host:2525       another port
//   mx:branch.example      the MX hosts of branch.example (port 25, or
//                          "mx:branch.example:2525" for every one of them)
//   *                      the MX hosts of the recipient's own domain
// then, after a blank, "tls=" with comma-separated words: "require" (no
// STARTTLS, no sending), "noverify" (the certificate is not checked), "off"
// (STARTTLS is never used). Without options STARTTLS is used whenever the
// host offers it, with the certificate checked as the provider client does.
//
// MX hosts are tried lowest preference first; a domain without MX records
// is its own mail host (RFC 5321 section 5.1); a lone "." record (RFC 7505)
// means the domain takes no mail. The lookup is a function so tests can
// answer it without DNS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

enum class ForwardTls { Offered, Required, Off };

struct ForwardOptions {
    ForwardTls tls = ForwardTls::Offered;
    bool verify = true;
};

// "tls=..." words; false for an unknown word (the rule is a format error).
bool ParseForwardOption(std::string_view word, ForwardOptions& options);
bool IsForwardOption(std::string_view word);

struct ForwardTarget {
    std::string host;       // a host, or the domain whose MX hosts are used
    uint16_t port = 25;
    bool mx = false;
    ForwardOptions options;
};

// Reads a forward line (without its "*"); rcptDomain stands in for a "*"
// target. False when the line names no host.
bool ParseForwardTarget(std::string_view line, std::string_view rcptDomain, ForwardTarget& out);

struct MxRecord {
    uint16_t preference = 0;
    std::string host;
};

enum class MxAnswer { Records, NoRecords, NoDomain, Failed };

// Looks up the MX records of a domain.
using MxLookup = std::function<MxAnswer(const std::string& domain, std::vector<MxRecord>& out)>;

// The system's resolver (res_query).
MxAnswer SystemMxLookup(const std::string& domain, std::vector<MxRecord>& out);
// Replaces the lookup (tests); an empty function restores the system's.
void SetMxLookup(MxLookup lookup);

struct MailHosts {
    std::vector<std::string> hosts;   // in the order to try
    bool permanent = false;           // no hosts and there never will be
    std::string error;                // why there are none
};

// The hosts to try for a target: the host itself, or the MX hosts.
MailHosts FindMailHosts(const ForwardTarget& target);

}  // namespace qelta
