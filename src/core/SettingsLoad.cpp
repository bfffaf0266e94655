// SettingsLoad - fills ServerSettings from a registry tree.
//
// A missing value takes its default. Values written by older versions are
// converted here (single allowed address, Manual, UseConnection/UsePrimary,
// the single SmtpServer, the root CreateSummaryLogs, Interval); the writer
// removes them. A value that would be unsafe to use (a port outside 1-65535,
// a LocalIPAddress that is not a dotted IPv4 address) is logged and replaced
// by its default.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "core/Scramble.h"
#include "core/Settings.h"
#include "core/SettingsFields.h"
#include "core/SettingsKeys.h"
#include "platform/Registry.h"

namespace qelta {

namespace {

using namespace settings_keys;

// Turns a registry tree into a complete settings record. ReadSettings starts from a fresh record,
// lets the field table fill the plain values, then runs steps for values with rules of their own,
// and hands the record over at the end. The steps share one Reader, which looks values up and
// applies defaults, length limits and port checks. Their order matters: ReadRoot overrules results
// of the table pass, an old SmtpServer found with the mail servers replaces lists already read for
// the connections, and the domain fallbacks look at the first mail server.
constexpr uint32_t kUnsetAllowedAddress = 0xFFFFFFFFu;
constexpr uint32_t kMaxOutgoingTrigger = 99;

// Holds the tree by reference, so the tree must outlive the reader. A missing value is not an
// error here: the lookups answer with the default, an empty result or an untouched output.
class Reader {
public:
    explicit Reader(const RegistryTree& tree) : tree_(tree) {}

    uint32_t Dword(const std::string& key, std::string_view name, uint32_t def) const {
        uint32_t v = 0;
        return tree_.GetDword(key, name, v) ? v : def;
    }

    // For callers that must tell a missing value from one equal to its default, as the conversions
    // of older values do.
    bool Get(const std::string& key, std::string_view name, uint32_t& out) const {
        return tree_.GetDword(key, name, out);
    }

    // size 0: any length; else a buffer of `size` bytes keeps size - 1 characters.
    std::string Text(const std::string& key, std::string_view name, std::string_view def,
                     size_t size = 0) const {
        std::string v;
        if (!tree_.GetString(key, name, v)) v = def;
        // The cut also applies to the default, and it counts bytes: with size 21, a text of 30
        // bytes keeps the first 20.
        if (size != 0 && v.size() > size - 1) v.resize(size - 1);
        return v;
    }

    uint32_t Port(const std::string& key, std::string_view name, uint32_t def) const {
        uint32_t v = Dword(key, name, def);
        // A default passes through this check too, so def should itself be a valid port. In the
        // test that follows, the length comparison has to come first: for a name under ten
        // characters the unsigned subtraction would wrap and substr would throw.
        if (v >= 1 && v <= 65535) return v;
        // A local server's port is kept as it is, so that server stays off
        // with a box: the default might be a port another program owns.
        if (name.size() > 10 && name.substr(name.size() - 10) == "ClientPort") {
            // A string_view need not end in a null byte, hence the temporary string for %s; it
            // lives until the call has returned.
            SettingsNote("Configuration - %.50s value %u is not a port - that server stays off\n",
                         std::string(name).c_str(), v);
            return v;
        }
        SettingsNote("Configuration - %.50s value %u is not a port - using %u\n",
                     std::string(name).c_str(), v, def);
        return def;
    }

    // Splits at line ends, commas and semicolons, trims blanks and tabs around each item and drops
    // empty ones, so "a; b c,,d" gives "a", "b c" and "d". Order and duplicates are kept.
    std::vector<std::string> List(const std::string& key, std::string_view name) const {
        std::vector<std::string> items;
        std::string text;
        if (!tree_.GetString(key, name, text)) return items;
        std::string item;
        auto flush = [&items, &item] {
            size_t b = item.find_first_not_of(" \t");
            size_t e = item.find_last_not_of(" \t");
            if (b != std::string::npos) items.push_back(item.substr(b, e - b + 1));
            item.clear();
        };
        for (char c : text) {
            if (c == '\n' || c == '\r' || c == ',' || c == ';') {
                flush();
            } else {
                item += c;
            }
        }
        // The last item has no separator after it; without this call "a;b" would give only "a".
        flush();
        return items;
    }

    // A missing value gives an empty password without unscrambling. The field constant goes with
    // the kind of password: a connection's two passwords share one, LoginPassword and
    // InitialAdminPassword share another.
    std::string Password(const std::string& key, std::string_view name, uint32_t field) const {
        std::string stored;
        if (!tree_.GetString(key, name, stored)) return {};
        return UnscramblePassword(stored, field);
    }

    // Copies the shorter of the stored length and N. With 5 bytes stored and N 28, the other 23
    // elements keep what they held, so the caller clears the array first.
    template <size_t N>
    void Bytes(const std::string& key, std::string_view name, std::array<uint8_t, N>& out) const {
        std::vector<uint8_t> v;
        if (!tree_.GetBinary(key, name, v)) return;
        std::copy_n(v.begin(), std::min(v.size(), N), out.begin());
    }

    // No length is enforced: the vector is as long as the stored data.
    std::vector<uint8_t> Bytes(const std::string& key, std::string_view name) const {
        std::vector<uint8_t> v;
        tree_.GetBinary(key, name, v);
        return v;
    }

private:
    const RegistryTree& tree_;
};

std::string Numbered(const char* stem, uint32_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %u", stem, number);
    return buf;
}

// Each member serves as its own default, so a missing value leaves it as it was. A record used for
// an earlier read would keep old values instead of returning to the defaults.
template <class Record, size_t N>
void ReadFields(const Reader& r, const std::string& base, const Field<Record> (&fields)[N],
                Record& rec) {
    for (const Field<Record>& f : fields) {
        const std::string key = FieldKey(base, f.subKey);
        switch (f.kind) {
            case FieldKind::Number:
                rec.*f.number = r.Dword(key, f.name, rec.*f.number);
                break;
            case FieldKind::Port:
                rec.*f.number = r.Port(key, f.name, rec.*f.number);
                break;
            case FieldKind::Text:
                rec.*f.text = r.Text(key, f.name, rec.*f.text, f.size);
                break;
        }
    }
}

void ReadRoot(const Reader& r, const std::string& root, ServerSettings& s) {
    uint32_t single = kUnsetAllowedAddress;
    // A missing value and the all-ones marker both mean there is no older setting. An address of 0
    // does count and is spread over the seven servers, replacing what the table pass read for
    // each.
    if (r.Get(root, "AllowedIpAddress", single) && single != kUnsetAllowedAddress) {
        s.Pop3AllowedIpAddress = s.SmtpAllowedIpAddress = s.PasswordAllowedIpAddress = single;
        s.FingerAllowedIpAddress = s.AdminAllowedIpAddress = s.LdapAllowedIpAddress = single;
        s.ConsoleAllowedIpAddress = single;
        s.SameAllowedIpAddress = 1;
    }
    s.LoginPassword = r.Password(root, "LoginPassword", kLoginPasswordKey);
    // Caps from above only: 250 becomes 99, and 0 stays 0.
    s.OutgoingMailTrigger = std::min(s.OutgoingMailTrigger, kMaxOutgoingTrigger);
    s.DefaultSMTPFrom = r.Text(root, "DefaultSMTPFrom", "", kDefaultDomainSize);
    s.LocalNetworks = r.List(root, "LocalNetworks");

    s.LocalIPAddress = r.Text(root, "LocalIPAddress", "", kLocalIpSize);
    in_addr addr{};
    // inet_pton returns 1 only for a well-formed address. The parsed form is not used; the text is
    // what the record keeps. With AF_INET alone, an IPv6 address is cleared here, unlike in
    // ListenAddress below.
    if (!s.LocalIPAddress.empty() && inet_pton(AF_INET, s.LocalIPAddress.c_str(), &addr) != 1) {
        SettingsNote("Configuration - LocalIPAddress \"%.100s\" is not an IP address - ignored\n",
                     s.LocalIPAddress.c_str());
        s.LocalIPAddress.clear();
    }
    // Written only by hand: an IPv4 or IPv6 address every server binds to.
    s.ListenAddress = r.Text(root, "ListenAddress", "", kLocalIpSize);
    in6_addr addr6{};
    if (!s.ListenAddress.empty() && inet_pton(AF_INET, s.ListenAddress.c_str(), &addr) != 1 &&
        inet_pton(AF_INET6, s.ListenAddress.c_str(), &addr6) != 1) {
        SettingsNote("Configuration - ListenAddress \"%.100s\" is not an IP address - ignored\n",
                     s.ListenAddress.c_str());
        s.ListenAddress.clear();
    }

    s.Tips.fill(0);
    r.Bytes(root, "Tips", s.Tips);
    s.QueueSummary = r.Bytes(root, "QueueSummary");
    s.QueueBrowser = r.Bytes(root, "QueueBrowser");
    s.MessageViewer = r.Bytes(root, "MessageViewer");
}

void ReadLogging(const Reader& r, const std::string& root, ServerSettings& s) {
    // The value under "Logging" wins, then the older one in the root key, then 1.
    s.CreateSummaryLogs =
        r.Dword(SubKey(kLogging), "CreateSummaryLogs", r.Dword(root, "CreateSummaryLogs", 1));
}

// Every slot is filled, even when its key is missing. The defaults are spelled out here rather
// than taken from the initializers of ConnectionConfig, so a changed default has to be changed in
// both places.
void ReadConnections(const Reader& r, ServerSettings& s) {
    for (uint32_t i = 0; i < ConnectionCount(); ++i) {
        const std::string key = ConnectionKey(i);
        ConnectionConfig& c = s.Connections[i];
        c = ConnectionConfig{};
        c.Name = r.Text(key, "Name", Numbered("Conn", i + 1), kDisplayNameSize);
        c.Primary = r.Dword(key, "Primary", i == 0 ? 1 : 0);
        c.Use = r.Dword(key, "Use", 0);
        c.UserName = r.Text(key, "UserName", "", kRasTextSize);
        c.Password = r.Password(key, "Password", kConnectionPasswordKey);
        c.Connection = r.Text(key, "Connection", "", kRasTextSize);
        c.Retries = r.Dword(key, "Retries", 1);
        c.Timeout = r.Dword(key, "Timeout", 2);
        // The older Interval counts only while RetryInterval is missing.
        c.RetryInterval = r.Dword(key, "RetryInterval", r.Dword(key, "Interval", 0));
        c.AutoRasConnect = r.Dword(key, "AutoRasConnect", 0);
        // Depends on AutoRasConnect from the line before: when that is 0, a stored period is
        // ignored and the member becomes 0.
        c.AutoConnectPeriod = c.AutoRasConnect != 0 ? r.Dword(key, "AutoConnectPeriod", 5) : 0;
        c.AutoRasConnections = r.Text(key, "AutoRasConnections", "");
        c.UseSOCKSServer = r.Dword(key, "UseSOCKSServer", 0);
        c.SMTPServers = r.List(key, "SMTPServers");
        c.DomainFilters = r.List(key, "DomainFilters");
        c.SmtpSecurity = r.Dword(key, "SmtpSecurity", 0);
        c.SmtpAuthUser = r.Text(key, "SmtpAuthUser", "", kRasTextSize);
        c.SmtpAuthPassword = r.Password(key, "SmtpAuthPassword", kConnectionPasswordKey);
        c.SmtpAuthWithoutTLS = r.Dword(key, "SmtpAuthWithoutTLS", 0);
        c.SmtpTlsNoVerify = r.Dword(key, "SmtpTlsNoVerify", 0);
        // A stored 0 becomes 1 and a stored 20 becomes 8.
        c.SmtpConnections = std::clamp<uint32_t>(r.Dword(key, "SmtpConnections", 1), 1, 8);
    }
}

// Builds the connection mask for a mail server without a UseConnections value. An old
// UseConnection of 3 gives 1 << 3, which is 8, and 12 gives 1.
uint32_t DefaultUseConnections(const Reader& r, const std::string& key, uint32_t index) {
    uint32_t old = 0;
    if (r.Get(key, "UseConnection", old)) {
        // A slot number outside the ten would shift past the mask.
        return old < ConnectionCount() ? (1u << old) : 1u;
    }
    // Without UseConnection, the connection slot of the same index decides: UsePrimary missing or
    // nonzero selects slot 0, while 0 at index 4 gives mask 16. Mail servers from index 10 on have
    // no such slot and get slot 0.
    if (index < ConnectionCount()) {
        return r.Dword(ConnectionKey(index), "UsePrimary", 1) != 0 ? 1u : (1u << index);
    }
    return 1u;
}

// Moves the older single SMTP server into the connections the mail server uses. A bad SmtpPort
// comes back from Port as 25, and 25 adds no suffix; server "smtp" with port 2525 becomes
// "smtp:2525".
void ConvertOldSmtpServer(const Reader& r, const std::string& key, const MailServerConfig& m,
                          ServerSettings& s) {
    std::string server = r.Text(key, "SmtpServer", "", kPop3TextSize);
    if (server.empty()) return;
    uint32_t port = r.Port(key, "SmtpPort", 25);
    if (port != 25) {
        char buf[300];
        std::snprintf(buf, sizeof buf, "%.250s:%u", server.c_str(), port);
        server = buf;
    }
    for (uint32_t i = 0; i < ConnectionCount(); ++i) {
        // Replaces the slot's whole list rather than adding to it. A mask of 5 reaches slots 0 and
        // 2; bits above the ten slots have no effect.
        if (m.UseConnections & (1u << i)) s.Connections[i].SMTPServers = {server};
    }
}

// The scan ends at the first missing key, but a key that exists with an empty Pop3Server is merely
// skipped. If Conn1 is empty and Conn2 is filled, the list holds indexes 0 and 2; if Conn1 is
// missing, Conn2 is not reached.
void ReadMailServers(const Reader& r, const RegistryTree& tree, const std::string& host,
                     ServerSettings& s) {
    s.MailServers.clear();
    for (uint32_t index = 0; index < MailServerLimit(); ++index) {
        const std::string key = MailServerKey(index);
        // The first key always counts as present (it is created on first save).
        if (index != 0 && !tree.KeyExists(key)) break;
        MailServerConfig m;
        m.Pop3Server = r.Text(key, "Pop3Server", "", kPop3TextSize);
        // Index 0 is kept even without a server name, so the finished list has at least one entry
        // and its first entry comes from key 0.
        if (m.Pop3Server.empty() && index != 0) continue;
        ReadFields(r, key, kMailServerFields, m);
        m.Name = r.Text(key, "Name", Numbered("Mail", index + 1), kDisplayNameSize);
        m.Pop3Password = r.Password(key, "Pop3Password", kPop3PasswordKey);
        // The key's own index, not the list position: unique-id files stay
        // with their server when an earlier entry is skipped.
        m.ServerID = r.Dword(key, "ServerID", index);
        m.UseConnections = r.Dword(key, "UseConnections", DefaultUseConnections(r, key, index));
        // The list is empty only while index 0 is being read, so that entry defaults to the host
        // name and later ones to the first entry's domains.
        m.AcceptDomains = r.Text(key, "AcceptDomains",
                                 s.MailServers.empty() ? host : s.MailServers[0].AcceptDomains,
                                 kDomainsSize);
        // Needs UseConnections from above, and has to run before m is moved into the list.
        if (index == 0) ConvertOldSmtpServer(r, key, m, s);
        s.MailServers.push_back(std::move(m));
    }
}

// LocalDomains falls back to the first mail server's AcceptDomains and then to the host name; the
// second step matters when AcceptDomains was stored as an empty text.
void ApplyDomainFallbacks(const std::string& host, ServerSettings& s) {
    if (s.LocalDomains.empty() && !s.MailServers.empty()) {
        s.LocalDomains = s.MailServers[0].AcceptDomains;
    }
    if (s.LocalDomains.empty()) s.LocalDomains = host.substr(0, kDomainsSize - 1);

    if (!s.DefaultDomain.empty()) return;
    if (!s.MailServers.empty()) {
        const std::string& accept = s.MailServers[0].AcceptDomains;
        size_t pos = 0;
        // Takes the first entry that is a bare domain: empty pieces between separators and entries
        // containing "@" are passed over, so "x@one, two" yields "two". If nothing fits, the host
        // name is used.
        while (pos < accept.size()) {
            size_t end = accept.find_first_of(",; ", pos);
            if (end == std::string::npos) end = accept.size();
            std::string item = accept.substr(pos, end - pos);
            pos = end + 1;
            if (!item.empty() && item.find('@') == std::string::npos) {
                s.DefaultDomain = item.substr(0, kDefaultDomainSize - 1);
                return;
            }
        }
    }
    s.DefaultDomain = host.substr(0, kDefaultDomainSize - 1);
}

void ReadSchedule(const Reader& r, ServerSettings& s) {
    const std::string key = SubKey(kSchedule);
    uint32_t manual = 1;
    // Only a Manual value that is present and 0 makes the default mode 1; a stored Mode overrides
    // either outcome.
    bool oldAutomatic = r.Get(key, "Manual", manual) && manual == 0;
    s.Mode = r.Dword(key, "Mode", oldAutomatic ? 1 : 0);
    std::array<uint8_t, kDaysSize> days{};
    r.Bytes(key, "Days", days);
    for (size_t d = 0; d < s.Days.size(); ++d) {
        // Four bytes make one day, lowest byte first, whatever the machine's byte order: 1, 2, 0,
        // 0 gives 513. Days missing from a short value are 0 because the buffer starts cleared.
        s.Days[d] = uint32_t(days[d * 4]) | uint32_t(days[d * 4 + 1]) << 8 |
                    uint32_t(days[d * 4 + 2]) << 16 | uint32_t(days[d * 4 + 3]) << 24;
    }
}

void ReadAdminAndSecret(const Reader& r, const std::string& host, ServerSettings& s) {
    const std::string admin = SubKey(kAdmin);
    s.UnknownIncomingRecipient =
        r.Text(admin, "UnknownIncomingRecipient", "ErrorMail", kUnknownRecipientSize);
    // An empty password would leave the first administrator open to anyone.
    s.InitialAdminPassword = r.Password(admin, "InitialAdminPassword", kLoginPasswordKey);
    if (s.InitialAdminPassword.empty()) s.InitialAdminPassword = "trove";

    const std::string secret = SubKey(kSecret);
    s.FastestConnection = r.Dword(secret, "FastestConnection", 0);
    s.HostNameOverride = r.Text(secret, "HostNameOverride", "");
    if (s.HostNameOverride.empty()) s.HostNameOverride = host;
}

}  // namespace

// Works on a local record and moves it into out last, so an exception in an earlier step leaves
// out unchanged.
void ReadSettings(const RegistryTree& tree, ServerSettings& out) {
    const Reader r(tree);
    const std::string root = RegistryRootKey();
    const std::string host = LocalHostName();
    // Plain values start from the record's defaults.
    ServerSettings s;
    ReadFields(r, root, kServerFields, s);
    ReadRoot(r, root, s);
    ReadLogging(r, root, s);
    ReadConnections(r, s);
    ReadMailServers(r, tree, host, s);
    // Has to follow ReadMailServers, whose first entry supplies the fallback domains.
    ApplyDomainFallbacks(host, s);
    ReadSchedule(r, s);
    ReadAdminAndSecret(r, host, s);
    out = std::move(s);
}

}  // namespace qelta
