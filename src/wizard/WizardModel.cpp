// WizardModel - reading the start state and applying the finished pages.
#include "wizard/WizardModel.h"

#include <strings.h>

#include <algorithm>

#include "core/SettingsKeys.h"
#include "platform/HostPort.h"

namespace qelta {

namespace {

using namespace settings_keys;

// Turns the stored configuration into a WizardState and a finished WizardState back into
// ServerSettings. ReadWizardState seeds the fields and records which ISP the stored servers belong
// to; after that the state is all that passes between the functions here, which are free and keep
// nothing themselves. ChosenIsp and IspChanged drive most decisions: they settle which servers and
// domain patterns apply, and whether the ISP's defaults replace stored values. ApplyWizard writes
// the result, trusting the has... and stored... fields of the state, so RefreshStoredFacts has to
// run before it if the registry may have changed since the read.
bool SameNoCase(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Cuts text at every run of characters from seps, so neighbouring separators make no empty items:
// "a;;b;" with ";" gives "a" and "b". The items are copies and may outlive text.
std::vector<std::string> Split(std::string_view text, std::string_view seps) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && seps.find(text[i]) != std::string_view::npos) ++i;
        const size_t start = i;
        while (i < text.size() && seps.find(text[i]) == std::string_view::npos) ++i;
        // After trailing separators the skip above ends at the end of text with nothing behind it;
        // this test keeps that from becoming an empty entry.
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// bufferSize counts a terminating byte, so at most bufferSize - 1 characters remain: a size of 10
// keeps 9. It must be at least 1, as 0 - 1 would wrap round and cut nothing.
std::string Cut(const std::string& s, size_t bufferSize) {
    return s.size() < bufferSize ? s : s.substr(0, bufferSize - 1);
}

}  // namespace

std::vector<std::string> SplitEntries(std::string_view text) { return Split(text, ";, \r\n\t"); }

std::vector<std::string> SplitPresetList(std::string_view text) {
    std::vector<std::string> out;
    for (std::string& item : Split(text, ";")) {
        if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
}

std::string JoinEntries(const std::vector<std::string>& entries, std::string_view sep) {
    std::string out;
    for (const std::string& e : entries) {
        if (!out.empty()) out += sep;
        out += e;
    }
    return out;
}

// A 32-bit front for the three-argument overload, which works on a 16-bit port. That port goes in
// holding the default, so defaultPort has to fit in 16 bits.
void SplitHostPort(const std::string& entry, std::string& host, uint32_t& port, uint32_t defaultPort) {
    uint16_t value = static_cast<uint16_t>(defaultPort);
    SplitHostPort(entry, host, value);
    port = value;
}

// An empty host gives an empty entry whatever the port, which ApplyWizard takes as "no server".
// Port 587 gives "host:587".
std::string SmtpEntry(const std::string& host, uint32_t port) {
    if (host.empty() || port == kSmtpPlainPort) return host;
    return host + ":" + std::to_string(port);
}

// STLS starts on the plain port, so it shares 110 with no security. With the same ISP, a port of
// 995 turns into 110 when TLS is given up, while 1110 is left as it is.
uint32_t OfferedPop3Port(const WizardState& w) {
    const uint32_t standard = w.pop3Security == kSecurityTls ? kPop3TlsPort : kPop3PlainPort;
    if (IspChanged(w) || w.pop3Port == kPop3PlainPort || w.pop3Port == kPop3TlsPort) return standard;
    return w.pop3Port;
}

// This one does not look at IspChanged; the account page passes 25 as current for a new ISP
// instead. With TLS both 25 and 587 become 465. Without it 465 goes back to 25, and 587 stays.
uint32_t OfferedSmtpPort(const WizardState& w, uint32_t current) {
    if (w.smtpSecurity == kSecurityTls) {
        return current == kSmtpPlainPort || current == kSmtpSubmissionPort ? kSmtpTlsPort : current;
    }
    return current == kSmtpTlsPort ? kSmtpPlainPort : current;
}

void RefreshStoredFacts(const RegistryTree& tree, WizardState& w) {
    const std::string root = RegistryRootKey();
    // A value stored as an empty string counts as not stored, so ApplyWizard fills it in as if it
    // were absent.
    w.hasDefaultDomain = tree.GetString(root, "DefaultDomain", w.storedDefaultDomain, kDefaultDomainSize) &&
                         !w.storedDefaultDomain.empty();
    w.hasLocalDomains = tree.GetString(root, "LocalDomains", w.storedLocalDomains, kDomainsSize) &&
                        !w.storedLocalDomains.empty();
}

WizardState ReadWizardState(const RegistryTree& tree) {
    ServerSettings s;
    ReadSettings(tree, s);
    WizardState w;
    w.caFile = s.TlsCAFile;
    const std::string root = RegistryRootKey();
    RefreshStoredFacts(tree, w);
    if (!tree.GetString(root, "BasePath", w.storedBasePath, kBasePathSize)) w.storedBasePath.clear();

    // front() needs at least one mail server in the settings just read. An empty Pop3Server there
    // means no ISP is configured yet, and the account fields then keep the defaults of
    // WizardState.
    const MailServerConfig& ms = s.MailServers.front();
    w.pop3Server = ms.Pop3Server;
    if (!ms.Pop3Server.empty()) {
        w.storedName = ms.Name;
        w.account = ms.Pop3UserId;
        w.pop3Password = ms.Pop3Password;
        w.pop3Security = ms.Pop3Security;
        w.pop3Port = ms.Pop3Port;
        w.storedLeaveDays = ms.LeaveMailOnServer;
        w.storedMaxKb = ms.MaxDownloadSize;
        tree.GetString(MailServerKey(0), "AcceptDomains", w.acceptDomains, kDomainsSize);
        // The old single SmtpServer was turned into the connection's list.
        const uint32_t mask = ms.UseConnections;
        for (uint32_t i = 0; i < ConnectionCount(); ++i) {
            // Bit i of the mask stands for connection i, and the first one with a server wins: a
            // mask of 6 tries connection 1, then 2. The port is split off, so RecognisePreset
            // below compares the bare host.
            if ((mask & (1u << i)) && !s.Connections[i].SMTPServers.empty()) {
                SplitHostPort(s.Connections[i].SMTPServers.front(), w.smtpServer, w.smtpPort,
                              kSmtpPlainPort);
                break;
            }
        }
    }
    const ConnectionConfig& ras = s.Connections[0];
    w.smtpSecurity = ras.SmtpSecurity;
    w.smtpAuthUser = ras.SmtpAuthUser;
    w.smtpAuthPassword = ras.SmtpAuthPassword;
    w.dialUp = ras.Use != 0;
    if (w.dialUp) {
        w.dialUser = ras.UserName;
        w.dialPassword = ras.Password;
        w.dialEntry = ras.Connection;
    }
    w.addresses = w.acceptDomains;

    w.recognised = RecognisePreset(w.smtpServer, w.pop3Server);
    // A configured ISP no preset knows is the custom one of that name.
    if (w.recognised == kNoIsp && !w.pop3Server.empty()) w.recognised = kCustomIsp;
    // Starting with the two equal is what makes IspChanged answer false until the user picks
    // something else.
    w.selected = w.recognised;
    // IspChanged shortens storedName in the same way before comparing; without that, a long stored
    // name would look like a new ISP.
    if (w.recognised == kCustomIsp) w.customName = w.storedName.substr(0, kCustomNameMax);
    return w;
}

IspPreset ChosenIsp(const WizardState& w) {
    // Both kNoIsp and kCustomIsp are negative and fall through to the record built from the typed
    // fields.
    if (w.selected >= 0 && static_cast<size_t>(w.selected) < IspPresets().size()) {
        return IspPresets()[static_cast<size_t>(w.selected)];
    }
    return CustomIsp(w.customName, w.smtpServer, w.pop3Server);
}

bool IspChanged(const WizardState& w) {
    if (w.selected != w.recognised) return true;
    // Two custom ISPs are told apart by name alone, so editing the servers under an unchanged name
    // still counts as the same ISP.
    return w.selected == kCustomIsp && !SameNoCase(w.customName, w.storedName.substr(0, kCustomNameMax));
}

std::vector<std::string> ExpandPatterns(const IspPreset& isp, const std::string& account) {
    std::vector<std::string> out;
    for (const std::string& pattern : SplitPresetList(isp.domainPatterns)) {
        std::string e = pattern;
        const size_t at = e.find("%s");
        // One replacement per pattern, and the result is not searched again, so a "%s" inside the
        // account stays as typed. "%s.example.org" with account "joe" gives "joe.example.org".
        if (at != std::string::npos) e.replace(at, 2, account);
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> EntriesNotProduced(std::string_view list,
                                            const std::vector<std::string>& produced) {
    std::vector<std::string> out;
    for (const std::string& e : SplitEntries(list)) {
        const bool made = std::any_of(produced.begin(), produced.end(),
                                      [&e](const std::string& p) { return SameNoCase(p, e); });
        if (!made) out.push_back(e);
    }
    return out;
}

// With "joe.example.org;b.org" typed and "joe.example.org" produced, the result is
// "b.org;joe.example.org": a pattern's domain appears once even if the user typed it too.
std::string MergeDomains(std::string_view typed, const std::vector<std::string>& produced) {
    std::vector<std::string> all = EntriesNotProduced(typed, produced);
    all.insert(all.end(), produced.begin(), produced.end());
    return JoinEntries(all, ";");
}

// A path without a slash gives "./provider-ca.pem", and a file directly under the root gives
// "/provider-ca.pem".
std::string TrustedCertificatesPath(const std::string& registryPath) {
    const size_t slash = registryPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : registryPath.substr(0, slash);
    return dir + "/provider-ca.pem";
}

// The page shows these values and ApplyWizard writes them when nothing was typed, so both must
// take them from here to agree.
void OfferedLeaveOnServer(const WizardState& w, uint32_t& days, uint32_t& kb) {
    if (IspChanged(w)) {
        days = ChosenIsp(w).leaveOnServerDays;
        kb = kNewIspMaxDownloadKb;
    } else {
        days = w.storedLeaveDays;
        kb = w.storedMaxKb;
    }
}

// "7" sets the days and leaves kb as the caller passed it; "7,500" sets both. The text splits at
// the first comma or blank, so "7," and "7, 500" are refused.
bool ParseLeaveOnServer(const std::string& text, uint32_t& days, uint32_t& kb) {
    const size_t sep = text.find_first_of(", ");
    const std::string first = text.substr(0, sep);
    const std::string second = sep == std::string::npos ? std::string() : text.substr(sep + 1);
    auto number = [](const std::string& t, uint32_t& out) {
        // Six digits at most keep the value within 999999, so stoul cannot throw for its range and
        // the cast loses nothing.
        if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = static_cast<uint32_t>(std::stoul(t));
        return true;
    };
    // Work on copies, so a refused text leaves days and kb untouched.
    uint32_t d = 0;
    uint32_t k = kb;
    if (!number(first, d)) return false;
    if (sep != std::string::npos && !number(second, k)) return false;
    days = d;
    kb = k;
    return true;
}

std::string OwnDomainsText(const WizardState& w) {
    const IspPreset isp = ChosenIsp(w);
    return JoinEntries(EntriesNotProduced(w.acceptDomains, ExpandPatterns(isp, w.account)), "\n");
}

// Takes the ISP, the changed flag and the produced domains from w once, then fills s. Fields
// outside the conditions are written on each run; the ISP's defaults go in for a new ISP, and
// stored or typed facts win where they exist.
void ApplyWizard(const WizardState& w, ServerSettings& s) {
    const IspPreset isp = ChosenIsp(w);
    const bool changed = IspChanged(w);
    const std::vector<std::string> produced = ExpandPatterns(isp, w.account);
    if (s.MailServers.empty()) s.MailServers.push_back(DefaultSettings().MailServers.front());
    MailServerConfig& ms = s.MailServers.front();

    ms.Pop3Server = Cut(FirstOf(isp.pop3Servers), kPop3TextSize);
    ms.Pop3UserId = Cut(w.account, kPop3TextSize);
    ms.Pop3Password = w.pop3Password;
    // The one connection the wizard sets up is connection 0.
    ms.UseConnections = 1;
    ms.UseDemonExtensions = isp.demonExtensions ? 1 : 0;
    // Tested after splitting, so an answer of nothing but separators counts as no addresses.
    ms.UseReceivedFields = SplitEntries(w.addresses).empty() ? 1 : 0;
    ms.AcceptDomains = Cut(MergeDomains(w.addresses, produced), kDomainsSize);
    ms.Pop3Security = w.pop3Security;
    ms.Pop3Port = w.pop3Port;
    const std::string smtp = SmtpEntry(FirstOf(isp.smtpServers), w.smtpPort);
    s.Connections[0].SMTPServers.clear();
    if (!smtp.empty()) s.Connections[0].SMTPServers.push_back(smtp);
    s.Connections[0].SmtpSecurity = w.smtpSecurity;
    s.Connections[0].SmtpAuthUser = Cut(w.smtpAuthUser, kRasTextSize);
    // No password is kept for a login that is gone.
    s.Connections[0].SmtpAuthPassword = w.smtpAuthUser.empty() ? std::string() : w.smtpAuthPassword;
    if (!w.caFile.empty()) s.TlsCAFile = w.caFile;
    // With the same ISP and nothing typed, both values in s stay as they were read.
    if (changed || w.leaveChosen) {
        uint32_t days = 0;
        uint32_t kb = 0;
        OfferedLeaveOnServer(w, days, kb);
        ms.LeaveMailOnServer = w.leaveChosen ? w.leaveDays : days;
        ms.MaxDownloadSize = w.leaveChosen ? w.maxKb : kb;
    }
    if (changed) {
        ms.Name = Cut(isp.displayName, kDisplayNameSize);
        ms.RemoveDuplicates = 1;
        ms.RoutingMethod = 1;
        s.Connections[0].Name = Cut(isp.displayName, kDisplayNameSize);
    }

    ConnectionConfig& ras = s.Connections[0];
    ras.Use = w.dialUp ? 1 : 0;
    if (w.dialUp) {
        ras.UserName = Cut(w.dialUser, kRasTextSize);
        ras.Password = w.dialPassword;
        ras.Connection = Cut(w.dialEntry, kRasTextSize);
    } else {
        // Gone from the store: the values' defaults.
        const ConnectionConfig defaults = DefaultSettings().Connections[0];
        ras.UserName.clear();
        ras.Password.clear();
        ras.Connection.clear();
        ras.Retries = defaults.Retries;
        ras.Timeout = defaults.Timeout;
    }

    // Without stored local domains this copies AcceptDomains, so it has to come after that field
    // is set. Stored ones are kept, with the produced domains added.
    s.LocalDomains = Cut(w.hasLocalDomains ? MergeDomains(w.storedLocalDomains, produced)
                                           : ms.AcceptDomains,
                         kDomainsSize);
    if (!w.hasDefaultDomain) {
        std::string d;
        for (const std::string& e : SplitEntries(w.addresses)) {
            if (e.find('@') == std::string::npos) {
                d = e;
                break;
            }
        }
        if (d.empty()) {
            for (const std::string& e : produced) {
                if (e.find('@') == std::string::npos) {
                    d = e;
                    break;
                }
            }
        }
        s.DefaultDomain = Cut(d.empty() ? std::string("Local") : d, kDefaultDomainSize);
    } else {
        s.DefaultDomain = w.storedDefaultDomain;
    }

    // The two business models differ only in the menu rights. Personal leaves the check intervals,
    // hours and days as they are, and DontSet changes nothing.
    switch (w.usage) {
        case UsageModel::BusinessLow:
        case UsageModel::BusinessHigh: {
            const uint32_t allow = w.usage == UsageModel::BusinessLow ? 1 : 0;
            s.AllowMenuDial = allow;
            s.AllowMenuShutdown = allow;
            s.Mode = 1;
            s.CheckIncoming = 60;
            s.CheckOutgoing = 30;
            s.StartTime = 8;
            s.StopTime = 18;
            s.Days = {0, 1, 1, 1, 1, 1, 0};
            break;
        }
        case UsageModel::Personal:
            s.AllowMenuDial = 1;
            s.AllowMenuShutdown = 1;
            s.Mode = 0;
            break;
        case UsageModel::DontSet:
            break;
    }

    if (!w.basePath.empty()) s.BasePath = Cut(w.basePath, kBasePathSize);
    if (!w.adminPassword.empty()) s.InitialAdminPassword = w.adminPassword;
}

}  // namespace qelta
