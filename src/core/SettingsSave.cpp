// SettingsSave - writes ServerSettings into a registry tree.
//
// Every value of the record is written except those the server only reads
// (DefaultSMTPFrom, LocalIPAddress, FastestConnection, HostNameOverride).
// Values of older layouts are deleted, a LAN connection keeps no dial-up
// values, and mail-server keys beyond the list are removed, so that the
// store holds exactly one layout after a save. The caller applies the whole
// tree in one transaction.
#include <algorithm>

#include "core/NoCase.h"
#include "core/Scramble.h"
#include "core/Settings.h"
#include "core/SettingsFields.h"
#include "core/SettingsKeys.h"
#include "platform/Registry.h"

namespace qelta {

namespace {

using namespace settings_keys;

// Fills a RegistryTree from one ServerSettings: first the plain fields listed in tables, then the
// values that need converting, such as scrambled passwords and packed days, then connections and
// mail servers under numbered keys. Names no longer used are deleted along the way, and surplus
// mail-server keys at the end. The record is only read, and no step reports an error. Lists are
// stored as one text with semicolons between the items and empty items dropped, so "a", "" and "b"
// become "a;b".
std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        if (!out.empty()) out += ';';
        out += item;
    }
    return out;
}

// The array is passed by reference so that its length N is deduced and the loop covers the whole
// table. A row's kind selects which of its two member pointers is followed, so kind and pointer
// must match.
template <class Record, size_t N>
void WriteFields(const Record& rec, const std::string& base, const Field<Record> (&fields)[N],
                 RegistryTree& t) {
    for (const Field<Record>& f : fields) {
        const std::string key = FieldKey(base, f.subKey);
        if (f.kind == FieldKind::Text) {
            t.SetString(key, f.name, rec.*f.text);
        } else {
            t.SetDword(key, f.name, rec.*f.number);
        }
    }
}

void WriteRoot(const ServerSettings& s, const std::string& root, RegistryTree& t) {
    t.SetString(root, "LoginPassword", ScramblePassword(s.LoginPassword, kLoginPasswordKey));
    t.SetString(root, "LocalNetworks", JoinList(s.LocalNetworks));
    t.SetBinary(root, "Tips", std::vector<uint8_t>(s.Tips.begin(), s.Tips.end()));
    // Window placements exist only once their window has stored one.
    if (!s.QueueSummary.empty()) t.SetBinary(root, "QueueSummary", s.QueueSummary);
    // An empty placement is skipped, not deleted, so a value already in the tree stays as it is.
    if (!s.QueueBrowser.empty()) t.SetBinary(root, "QueueBrowser", s.QueueBrowser);
    if (!s.MessageViewer.empty()) t.SetBinary(root, "MessageViewer", s.MessageViewer);

    t.DeleteValue(root, "AllowedIpAddress");
    t.DeleteValue(root, "ModifyLocalDomainHeaders");
    // Only the copy under the root goes; WriteSubKeys stores the same name under the logging key.
    t.DeleteValue(root, "CreateSummaryLogs");
}

void WriteSubKeys(const ServerSettings& s, RegistryTree& t) {
    t.SetDword(SubKey(kLogging), "CreateSummaryLogs", s.CreateSummaryLogs);

    const std::string sched = SubKey(kSchedule);
    t.SetDword(sched, "Mode", s.Mode);
    std::vector<uint8_t> days;
    for (uint32_t d : s.Days) {
        // Each day value becomes four bytes, lowest first, whatever the byte order of the machine:
        // 0x00000102 is stored as 02 01 00 00.
        for (int b = 0; b < 4; ++b) days.push_back(uint8_t(d >> (8 * b)));
    }
    t.SetBinary(sched, "Days", days);
    t.DeleteValue(sched, "Manual");

    const std::string admin = SubKey(kAdmin);
    // Only two spellings reach the store. "normalmail" in any case is written as "NormalMail";
    // everything else, an empty text included, becomes "ErrorMail".
    t.SetString(admin, "UnknownIncomingRecipient",
                EqualsNoCase(s.UnknownIncomingRecipient, "NormalMail") ? "NormalMail" : "ErrorMail");
    t.SetString(admin, "InitialAdminPassword",
                ScramblePassword(s.InitialAdminPassword, kLoginPasswordKey));
}

void WriteConnection(const ConnectionConfig& c, uint32_t index, RegistryTree& t) {
    const std::string key = ConnectionKey(index);
    t.SetString(key, "Name", c.Name);
    t.SetDword(key, "Primary", c.Primary);
    t.SetDword(key, "Use", c.Use);
    // Zero is the LAN case. Its dial-up values are deleted and not merely left out, because the
    // tree may still hold them, the password among them, from a time when Use was set.
    if (c.Use != 0) {
        t.SetString(key, "UserName", c.UserName);
        t.SetString(key, "Password", ScramblePassword(c.Password, kConnectionPasswordKey));
        t.SetString(key, "Connection", c.Connection);
        t.SetDword(key, "Retries", c.Retries);
        t.SetDword(key, "Timeout", c.Timeout);
    } else {
        for (const char* name : {"UserName", "Password", "Connection", "Retries", "Timeout"}) {
            t.DeleteValue(key, name);
        }
    }
    t.SetDword(key, "RetryInterval", c.RetryInterval);
    t.SetDword(key, "AutoRasConnect", c.AutoRasConnect);
    // Depends on AutoRasConnect alone, not on Use: the period is kept only while automatic
    // connecting is on.
    if (c.AutoRasConnect != 0) {
        t.SetDword(key, "AutoConnectPeriod", c.AutoConnectPeriod);
    } else {
        t.DeleteValue(key, "AutoConnectPeriod");
    }
    t.SetString(key, "AutoRasConnections", c.AutoRasConnections);
    t.SetDword(key, "UseSOCKSServer", c.UseSOCKSServer);
    t.SetString(key, "SMTPServers", JoinList(c.SMTPServers));
    t.SetString(key, "DomainFilters", JoinList(c.DomainFilters));
    t.SetDword(key, "SmtpSecurity", c.SmtpSecurity);
    t.SetString(key, "SmtpAuthUser", c.SmtpAuthUser);
    t.SetString(key, "SmtpAuthPassword", ScramblePassword(c.SmtpAuthPassword, kConnectionPasswordKey));
    t.SetDword(key, "SmtpAuthWithoutTLS", c.SmtpAuthWithoutTLS);
    t.SetDword(key, "SmtpTlsNoVerify", c.SmtpTlsNoVerify);
    t.SetDword(key, "SmtpConnections", c.SmtpConnections);
    t.DeleteValue(key, "UsePrimary");
    t.DeleteValue(key, "Interval");
}

void WriteMailServer(const MailServerConfig& m, uint32_t index, RegistryTree& t) {
    const std::string key = MailServerKey(index);
    t.SetString(key, "Pop3Server", m.Pop3Server);
    t.SetString(key, "Name", m.Name);
    WriteFields(m, key, kMailServerFields, t);
    t.SetString(key, "Pop3Password", ScramblePassword(m.Pop3Password, kPop3PasswordKey));
    t.SetDword(key, "ServerID", m.ServerID);
    t.SetDword(key, "UseConnections", m.UseConnections);
    t.SetString(key, "AcceptDomains", m.AcceptDomains);
    // The singular UseConnection is the old name; UseConnections, written just above, must not end
    // up in this list.
    for (const char* name : {"UseConnection", "SmtpServer", "SmtpPort"}) t.DeleteValue(key, name);
}

}  // namespace

void WriteSettings(const ServerSettings& s, RegistryTree& tree) {
    const std::string root = RegistryRootKey();
    tree.CreateKey(root);
    WriteFields(s, root, kServerFields, tree);
    WriteRoot(s, root, tree);
    WriteSubKeys(s, tree);
    // Connections is indexed without looking at its size, so the record must hold at least
    // ConnectionCount() entries.
    for (uint32_t i = 0; i < ConnectionCount(); ++i) WriteConnection(s.Connections[i], i, tree);
    // Entries past MailServerLimit() are not written.
    const uint32_t count = uint32_t(std::min<size_t>(s.MailServers.size(), MailServerLimit()));
    for (uint32_t i = 0; i < count; ++i) WriteMailServer(s.MailServers[i], i, tree);
    // Clears the keys left over from a longer list. With a limit of 4, two servers delete keys 2
    // and 3. An empty list starts at 1 and deletes 1 to 3, so key 0 is neither written nor deleted
    // and keeps what the tree held.
    for (uint32_t i = std::max<uint32_t>(count, 1); i < MailServerLimit(); ++i) {
        tree.DeleteKey(MailServerKey(i));
    }
}

}  // namespace qelta
