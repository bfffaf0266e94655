// ForwardTarget - forward lines, TLS options and MX hosts.
#include "clients/ForwardTarget.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>

#include <algorithm>
#include <mutex>

#include "clients/ForwardingTexts.h"
#include "core/Log.h"
#include "core/NoCase.h"
#include "platform/HostPort.h"
#include "store/StoreNames.h"

namespace qelta {

namespace text = forwarding_text;

namespace {

constexpr std::string_view kTlsPrefix = "tls=";
constexpr std::string_view kMxPrefix = "mx:";

// Guards the lookup held by InstalledLookup, which SetMxLookup writes and FindMailHosts reads.
std::mutex& LookupMutex() {
    static std::mutex m;
    return m;
}

MxLookup& InstalledLookup() {
    static MxLookup lookup;
    return lookup;
}

}  // namespace

bool IsForwardOption(std::string_view word) { return StartsWithNoCase(word, kTlsPrefix); }

// Items take effect as they are read, from left to right: "tls=require,noverify" sets both, and in
// "tls=require,off" the last one wins. On an unknown or empty item the result is false, but the
// items before it have already changed options.
bool ParseForwardOption(std::string_view word, ForwardOptions& options) {
    if (!IsForwardOption(word)) return false;
    std::string_view rest = word.substr(kTlsPrefix.size());
    for (;;) {
        const size_t comma = rest.find(',');
        // When no comma is left, comma is npos and the item is the whole rest.
        const std::string_view item = rest.substr(0, comma);
        if (EqualsNoCase(item, "require")) options.tls = ForwardTls::Required;
        else if (EqualsNoCase(item, "off")) options.tls = ForwardTls::Off;
        else if (EqualsNoCase(item, "noverify")) options.verify = false;
        else return false;
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

// The first word is the target and the others are options. The target takes three forms: "*" for
// the MX of the recipient's domain, "mx:domain" for the MX of a fixed domain, and anything else
// for a host used directly.
bool ParseForwardTarget(std::string_view line, std::string_view rcptDomain, ForwardTarget& out) {
    out = ForwardTarget();
    size_t pos = 0;
    std::vector<std::string_view> words;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        const size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
        if (pos > start) words.push_back(line.substr(start, pos - start));
    }
    if (words.empty()) return false;
    // Options that cannot be read are ignored here: the table refused them
    // when it was loaded, so they can only come from an edited file.
    for (size_t i = 1; i < words.size(); ++i) ParseForwardOption(words[i], out.options);
    std::string_view target = words[0];
    if (target == "*" || StartsWithNoCase(target, "*:")) {
        out.mx = true;
        // For "*:2525" the split is needed for the port alone; the host part is just the "*", and
        // the recipient's domain takes its place.
        std::string ignored;
        SplitHostPort(target, ignored, out.port);
        out.host.assign(rcptDomain);
    } else if (StartsWithNoCase(target, kMxPrefix)) {
        out.mx = true;
        SplitHostPort(target.substr(kMxPrefix.size()), out.host, out.port);
    } else {
        SplitHostPort(target, out.host, out.port);
    }
    // False also for "*" when the recipient's domain is empty.
    return !out.host.empty();
}

// Uses a resolver state of its own, so that client threads can look up at the same time. Once
// res_ninit has succeeded, every return must pass res_nclose, or the state's resources leak.
MxAnswer SystemMxLookup(const std::string& domain, std::vector<MxRecord>& out) {
    out.clear();
    unsigned char answer[NS_PACKETSZ * 4];
    struct __res_state state {};
    if (res_ninit(&state) != 0) return MxAnswer::Failed;
    const int length = res_nquery(&state, domain.c_str(), ns_c_in, ns_t_mx, answer, sizeof answer);
    // Read before res_nclose, while the state is still valid.
    const int herr = state.res_h_errno;
    MxAnswer result = MxAnswer::Records;
    if (length < 0) {
        res_nclose(&state);
        if (herr == HOST_NOT_FOUND) return MxAnswer::NoDomain;
        if (herr == NO_DATA) return MxAnswer::NoRecords;
        return MxAnswer::Failed;
    }
    ns_msg message;
    // The resolver may report a length larger than the buffer when the answer was cut, so the
    // parser is given no more than the buffer holds.
    if (ns_initparse(answer, std::min(length, static_cast<int>(sizeof answer)), &message) != 0) {
        res_nclose(&state);
        return MxAnswer::Failed;
    }
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr;
        // A record that cannot be parsed ends the loop, and the records read before it are still
        // used.
        if (ns_parserr(&message, ns_s_an, i, &rr) != 0) break;
        // The answer may hold other types too, such as a CNAME. Three bytes are the least an MX
        // record can have: two for the preference and one for the root name.
        if (ns_rr_type(rr) != ns_t_mx || ns_rr_rdlen(rr) < 3) continue;
        const unsigned char* data = ns_rr_rdata(rr);
        MxRecord record;
        record.preference = static_cast<uint16_t>(ns_get16(data));
        char name[NS_MAXDNAME];
        // The name may be compressed with pointers into earlier parts of the answer, so the whole
        // message is passed along with it.
        if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + 2, name,
                               sizeof name) < 0)
            continue;
        record.host = name;
        out.push_back(std::move(record));
    }
    res_nclose(&state);
    if (out.empty()) result = MxAnswer::NoRecords;
    return result;
}

void SetMxLookup(MxLookup lookup) {
    std::lock_guard<std::mutex> lock(LookupMutex());
    InstalledLookup() = std::move(lookup);
}

// Returns the hosts in the order to try them, or an error text and no hosts. A target that is not
// an MX one gives its own host without any lookup.
MailHosts FindMailHosts(const ForwardTarget& target) {
    MailHosts result;
    if (!target.mx) {
        result.hosts.push_back(target.host);
        return result;
    }
    // The lookup is copied under the lock and called after it is released, so a slow DNS query
    // blocks neither SetMxLookup nor other threads.
    MxLookup lookup;
    {
        std::lock_guard<std::mutex> lock(LookupMutex());
        lookup = InstalledLookup();
    }
    std::vector<MxRecord> records;
    const MxAnswer answer = lookup ? lookup(target.host, records) : SystemMxLookup(target.host, records);
    char buffer[300];
    switch (answer) {
        case MxAnswer::Records:
            break;
        case MxAnswer::NoRecords:
            // No MX: the domain itself is its mail host.
            result.hosts.push_back(target.host);
            return result;
        case MxAnswer::NoDomain:
        case MxAnswer::Failed:
            std::snprintf(buffer, sizeof buffer, text::kNoMailHost, target.host.c_str());
            result.error = buffer;
            return result;
    }
    // The lowest preference comes first, and the stable sort keeps the answer's order among
    // equals: 10 b, 5 a, 10 c gives a, b, c.
    std::stable_sort(records.begin(), records.end(), [](const MxRecord& a, const MxRecord& b) {
        return a.preference < b.preference;
    });
    for (const MxRecord& r : records) {
        if (r.host.empty() || r.host == ".") continue;
        // A host listed twice keeps its first place, which after the sort is the one with its best
        // preference.
        if (std::find(result.hosts.begin(), result.hosts.end(), r.host) == result.hosts.end())
            result.hosts.push_back(r.host);
    }
    if (result.hosts.empty()) {
        // Only the null record: the domain says it takes no mail at all.
        std::snprintf(buffer, sizeof buffer, text::kNullMx, target.host.c_str());
        result.error = buffer;
        // Set in this case alone; the lookup errors above return without it.
        result.permanent = true;
    }
    return result;
}

}  // namespace qelta
