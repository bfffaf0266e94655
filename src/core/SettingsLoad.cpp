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

#include "core/Log.h"
#include "core/Scramble.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "platform/Registry.h"

namespace qelta {

namespace {

using namespace settings_keys;

constexpr uint32_t kUnsetAllowedAddress = 0xFFFFFFFFu;
constexpr uint32_t kMaxOutgoingTrigger = 99;

class Reader {
public:
    explicit Reader(const RegistryTree& tree) : tree_(tree) {}

    uint32_t Dword(const std::string& key, std::string_view name, uint32_t def) const {
        uint32_t v = 0;
        return tree_.GetDword(key, name, v) ? v : def;
    }

    bool Get(const std::string& key, std::string_view name, uint32_t& out) const {
        return tree_.GetDword(key, name, out);
    }

    // size 0: any length; else a buffer of `size` bytes keeps size - 1 characters.
    std::string Text(const std::string& key, std::string_view name, std::string_view def,
                     size_t size = 0) const {
        std::string v;
        if (!tree_.GetString(key, name, v)) v = def;
        if (size != 0 && v.size() > size - 1) v.resize(size - 1);
        return v;
    }

    uint32_t Port(const std::string& key, std::string_view name, uint32_t def) const {
        uint32_t v = Dword(key, name, def);
        if (v >= 1 && v <= 65535) return v;
        LogPrintf(0, "Configuration - %.50s value %u is not a port - using %u\n",
                  std::string(name).c_str(), v, def);
        return def;
    }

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
        flush();
        return items;
    }

    std::string Password(const std::string& key, std::string_view name, uint32_t field) const {
        std::string stored;
        if (!tree_.GetString(key, name, stored)) return {};
        return UnscramblePassword(stored, field);
    }

    template <size_t N>
    void Bytes(const std::string& key, std::string_view name, std::array<uint8_t, N>& out) const {
        std::vector<uint8_t> v;
        if (!tree_.GetBinary(key, name, v)) return;
        std::copy_n(v.begin(), std::min(v.size(), N), out.begin());
    }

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

void ReadRoot(const Reader& r, const std::string& root, ServerSettings& s) {
    s.BasePath = r.Text(root, "BasePath", ".", kBasePathSize);
    s.DefaultUser = r.Text(root, "DefaultUser", "postmaster", kUserNameSize);
    s.Pop3ClientPort = r.Port(root, "Pop3ClientPort", 110);
    s.SmtpClientPort = r.Port(root, "SmtpClientPort", 25);
    s.PasswordClientPort = r.Port(root, "PasswordClientPort", 106);
    s.FingerClientPort = r.Port(root, "FingerClientPort", 79);
    s.AdminClientPort = r.Port(root, "AdminClientPort", 5106);
    s.LdapClientPort = r.Port(root, "LdapClientPort", 389);
    s.AllowMenuDial = r.Dword(root, "AllowMenuDial", 0);
    s.AllowMenuShutdown = r.Dword(root, "AllowMenuShutdown", 1);

    uint32_t single = kUnsetAllowedAddress;
    if (r.Get(root, "AllowedIpAddress", single) && single != kUnsetAllowedAddress) {
        s.Pop3AllowedIpAddress = s.SmtpAllowedIpAddress = s.PasswordAllowedIpAddress = single;
        s.FingerAllowedIpAddress = s.AdminAllowedIpAddress = s.LdapAllowedIpAddress = single;
        s.SameAllowedIpAddress = 1;
    } else {
        s.Pop3AllowedIpAddress = r.Dword(root, "Pop3AllowedIpAddress", 0);
        s.SmtpAllowedIpAddress = r.Dword(root, "SmtpAllowedIpAddress", 0);
        s.PasswordAllowedIpAddress = r.Dword(root, "PasswordAllowedIpAddress", 0);
        s.FingerAllowedIpAddress = r.Dword(root, "FingerAllowedIpAddress", 0);
        s.AdminAllowedIpAddress = r.Dword(root, "AdminAllowedIpAddress", 0);
        s.LdapAllowedIpAddress = r.Dword(root, "LdapAllowedIpAddress", 0);
        s.SameAllowedIpAddress = r.Dword(root, "SameAllowedIpAddress", 1);
    }

    s.EnablePop3Server = r.Dword(root, "EnablePop3Server", 1);
    s.EnableSmtpServer = r.Dword(root, "EnableSmtpServer", 1);
    s.EnablePasswordServer = r.Dword(root, "EnablePasswordServer", 1);
    s.EnableFingerServer = r.Dword(root, "EnableFingerServer", 1);
    s.EnableAdminServer = r.Dword(root, "EnableAdminServer", 1);
    s.EnableLdapServer = r.Dword(root, "EnableLdapServer", 1);
    s.AdminAlerts = r.Dword(root, "AdminAlerts", 1);
    s.LoginUser = r.Text(root, "LoginUser", "Postmaster", kUserNameSize);
    s.LoginPassword = r.Password(root, "LoginPassword", kLoginPasswordKey);
    s.LocalRoute = r.Dword(root, "LocalRoute", 1);
    s.RelayMode = r.Dword(root, "RelayMode", 1);
    s.SOCKSServerName = r.Text(root, "SOCKSServerName", "", kSocksNameSize);
    s.SOCKSServerPort = r.Port(root, "SOCKSServerPort", 1080);
    s.SOCKSServerUserId = r.Text(root, "SOCKSServerUserId", "", kSocksUserSize);
    s.GenerateConnectErrors = r.Dword(root, "GenerateConnectErrors", 1);
    s.ConnectRetryTime = r.Dword(root, "ConnectRetryTime", 0);
    s.ServerSocketTimeout = r.Dword(root, "ServerSocketTimeout", 300);
    s.ClientSocketTimeout = r.Dword(root, "ClientSocketTimeout", 300);
    s.RecheckOutgoingMail = r.Dword(root, "RecheckOutgoingMail", 0);
    s.OutgoingMailTrigger =
        std::min(r.Dword(root, "OutgoingMailTrigger", 1), kMaxOutgoingTrigger);
    s.LocalDomains = r.Text(root, "LocalDomains", "", kDomainsSize);
    s.DefaultDomain = r.Text(root, "DefaultDomain", "", kDefaultDomainSize);
    s.DefaultSMTPFrom = r.Text(root, "DefaultSMTPFrom", "", kDefaultDomainSize);
    s.LocalNetworks = r.List(root, "LocalNetworks");
    s.ListServerName = r.Text(root, "ListServerName", "ListServer", kListServerNameSize);
    s.FaxServerName = r.Text(root, "FaxServerName", "", kUserNameSize);

    s.LocalIPAddress = r.Text(root, "LocalIPAddress", "", kLocalIpSize);
    in_addr addr{};
    if (!s.LocalIPAddress.empty() && inet_pton(AF_INET, s.LocalIPAddress.c_str(), &addr) != 1) {
        LogPrintf(0, "Configuration - LocalIPAddress \"%.100s\" is not an IP address - ignored\n",
                  s.LocalIPAddress.c_str());
        s.LocalIPAddress.clear();
    }

    s.StandardSig = r.Text(root, "StandardSig", "");
    s.Tips.fill(0);
    r.Bytes(root, "Tips", s.Tips);
    s.StatusX = r.Dword(root, "StatusX", 0);
    s.StatusY = r.Dword(root, "StatusY", 0);
    s.StatusOnTop = r.Dword(root, "StatusOnTop", 0);
    s.StatusMode = r.Dword(root, "StatusMode", 0);
    s.QueueSummary = r.Bytes(root, "QueueSummary");
    s.QueueBrowser = r.Bytes(root, "QueueBrowser");
    s.MessageViewer = r.Bytes(root, "MessageViewer");
}

void ReadLogging(const Reader& r, const std::string& root, ServerSettings& s) {
    const std::string key = SubKey(kLogging);
    s.CreateSummaryLogs = r.Dword(key, "CreateSummaryLogs", r.Dword(root, "CreateSummaryLogs", 1));
    s.KeepSummaryLogs = r.Dword(key, "KeepSummaryLogs", 0);
    s.HTMLLogs = r.Dword(key, "HTMLLogs", 0);
    s.Monitoring = r.Dword(key, "Monitoring", 0x10101);
    s.MonitoringTarget = r.Text(key, "MonitoringTarget", "");
}

void ReadExtensionsAndHeaders(const Reader& r, ServerSettings& s) {
    const std::string ext = SubKey(kExtensions);
    s.PostConnect = r.Text(ext, "PostConnect", "");
    s.PreDisconnect = r.Text(ext, "PreDisconnect", "");
    s.InternetSend = r.Text(ext, "InternetSend", "");
    s.InternetReceive = r.Text(ext, "InternetReceive", "");
    s.LocalSend = r.Text(ext, "LocalSend", "");

    const std::string hdr = SubKey(kHeaders);
    s.Priority = r.Text(hdr, "Priority", "Priority:Urgent\r\nX-Priority:Highest");
    s.UsePriority = r.Dword(hdr, "UsePriority", 0);
    s.Delivery = r.Text(hdr, "Delivery", "Return-Receipt-To");
    s.Transmit = r.Text(hdr, "Transmit", "Return-Receipt-To");
    s.OnlyLocalDeliveryReceipts = r.Dword(hdr, "OnlyLocalDeliveryReceipts", 1);
}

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
        c.RetryInterval = r.Dword(key, "RetryInterval", r.Dword(key, "Interval", 0));
        c.AutoRasConnect = r.Dword(key, "AutoRasConnect", 0);
        c.AutoConnectPeriod = c.AutoRasConnect != 0 ? r.Dword(key, "AutoConnectPeriod", 5) : 0;
        c.AutoRasConnections = r.Text(key, "AutoRasConnections", "");
        c.UseSOCKSServer = r.Dword(key, "UseSOCKSServer", 0);
        c.SMTPServers = r.List(key, "SMTPServers");
        c.DomainFilters = r.List(key, "DomainFilters");
    }
}

uint32_t DefaultUseConnections(const Reader& r, const std::string& key, uint32_t index) {
    uint32_t old = 0;
    if (r.Get(key, "UseConnection", old)) {
        // A slot number outside the ten would shift past the mask.
        return old < ConnectionCount() ? (1u << old) : 1u;
    }
    if (index < ConnectionCount()) {
        return r.Dword(ConnectionKey(index), "UsePrimary", 1) != 0 ? 1u : (1u << index);
    }
    return 1u;
}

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
        if (m.UseConnections & (1u << i)) s.Connections[i].SMTPServers = {server};
    }
}

void ReadMailServers(const Reader& r, const RegistryTree& tree, const std::string& host,
                     ServerSettings& s) {
    s.MailServers.clear();
    for (uint32_t index = 0; index < MailServerLimit(); ++index) {
        const std::string key = MailServerKey(index);
        // The first key always counts as present (it is created on first save).
        if (index != 0 && !tree.KeyExists(key)) break;
        MailServerConfig m;
        m.Pop3Server = r.Text(key, "Pop3Server", "", kPop3TextSize);
        if (m.Pop3Server.empty() && index != 0) continue;
        m.Name = r.Text(key, "Name", Numbered("Mail", index + 1), kDisplayNameSize);
        m.Pop3UserId = r.Text(key, "Pop3UserId", "", kPop3TextSize);
        m.Pop3Password = r.Password(key, "Pop3Password", kPop3PasswordKey);
        m.Pop3Port = r.Port(key, "Pop3Port", 110);
        m.MaxDownloadSize = r.Dword(key, "MaxDownloadSize", 0);
        m.LeaveMailOnServer = r.Dword(key, "LeaveMailOnServer", 0);
        m.RoutingMethod = r.Dword(key, "RoutingMethod", 1);
        m.SingleRoute = r.Text(key, "SingleRoute", "", kUserNameSize);
        m.RoutingFields = r.Text(key, "RoutingFields", "");
        m.SubjectTemplate = r.Text(key, "SubjectTemplate", "{*}", kSubjectTemplateSize);
        m.UseDemonExtensions = r.Dword(key, "UseDemonExtensions", 0);
        m.UseReceivedFields = r.Dword(key, "UseReceivedFields", 1);
        // The key's own index, not the list position: unique-id files stay
        // with their server when an earlier entry is skipped.
        m.ServerID = r.Dword(key, "ServerID", index);
        m.RemoveDuplicates = r.Dword(key, "RemoveDuplicates", 1);
        m.Enable = r.Dword(key, "Enable", 1);
        m.UseConnections = r.Dword(key, "UseConnections", DefaultUseConnections(r, key, index));
        m.AcceptDomains = r.Text(key, "AcceptDomains",
                                 s.MailServers.empty() ? host : s.MailServers[0].AcceptDomains,
                                 kDomainsSize);
        if (index == 0) ConvertOldSmtpServer(r, key, m, s);
        s.MailServers.push_back(std::move(m));
    }
}

void ApplyDomainFallbacks(const std::string& host, ServerSettings& s) {
    if (s.LocalDomains.empty() && !s.MailServers.empty()) {
        s.LocalDomains = s.MailServers[0].AcceptDomains;
    }
    if (s.LocalDomains.empty()) s.LocalDomains = host.substr(0, kDomainsSize - 1);

    if (!s.DefaultDomain.empty()) return;
    if (!s.MailServers.empty()) {
        const std::string& accept = s.MailServers[0].AcceptDomains;
        size_t pos = 0;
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
    bool oldAutomatic = r.Get(key, "Manual", manual) && manual == 0;
    s.Mode = r.Dword(key, "Mode", oldAutomatic ? 1 : 0);
    s.CheckIncoming = r.Dword(key, "CheckIncoming", 60);
    s.CheckOutgoing = r.Dword(key, "CheckOutgoing", 30);
    std::array<uint8_t, kDaysSize> days{};
    r.Bytes(key, "Days", days);
    for (size_t d = 0; d < s.Days.size(); ++d) {
        s.Days[d] = uint32_t(days[d * 4]) | uint32_t(days[d * 4 + 1]) << 8 |
                    uint32_t(days[d * 4 + 2]) << 16 | uint32_t(days[d * 4 + 3]) << 24;
    }
    s.StartTime = r.Dword(key, "StartTime", 8);
    s.StopTime = r.Dword(key, "StopTime", 18);
}

void ReadAdminDiagnosticsSecret(const Reader& r, const std::string& host, ServerSettings& s) {
    const std::string admin = SubKey(kAdmin);
    s.UnknownIsRemote = r.Dword(admin, "UnknownIsRemote", 0);
    s.UnknownIncomingRecipient =
        r.Text(admin, "UnknownIncomingRecipient", "ErrorMail", kUnknownRecipientSize);
    s.UnknownErrorsTo = r.Text(admin, "UnknownErrorsTo", "");
    s.Bounce = r.Dword(admin, "Bounce", 0);
    s.RequireAPOP = r.Dword(admin, "RequireAPOP", 0);

    const std::string diag = SubKey(kDiagnostics);
    s.KeepFiles = r.Dword(diag, "KeepFiles", 0);
    s.LogSmtpServer = r.Dword(diag, "LogSmtpServer", 0);
    s.LogSmtpClient = r.Dword(diag, "LogSmtpClient", 0);
    s.LogPop3Server = r.Dword(diag, "LogPop3Server", 0);
    s.LogPop3Client = r.Dword(diag, "LogPop3Client", 0);
    s.LogLdapServer = r.Dword(diag, "LogLdapServer", 0);
    s.LogLevel = r.Dword(diag, "LogLevel", 0);
    s.MaxMainLogSize = r.Dword(diag, "MaxMainLogSize", 102400);
    s.MaxConnectLogSize = r.Dword(diag, "MaxConnectLogSize", 102400);

    const std::string secret = SubKey(kSecret);
    s.QueryDownloadDelay = r.Dword(secret, "QueryDownloadDelay", 14);
    s.HoldObsoleteUIDLs = r.Dword(secret, "HoldObsoleteUIDLs", 3);
    s.PostConnectDelay = r.Dword(secret, "PostConnectDelay", 200);
    s.ConnectionRetryCount = r.Dword(secret, "ConnectionRetryCount", 5);
    s.SequentialISPConnection = r.Dword(secret, "SequentialISPConnection", 0);
    s.FastestConnection = r.Dword(secret, "FastestConnection", 0);
    // No built-in provider to refuse: an empty list refuses nobody.
    s.RefuseSMTPConnections = r.Text(secret, "RefuseSMTPConnections", "");
    s.HostNameOverride = r.Text(secret, "HostNameOverride", "");
    if (s.HostNameOverride.empty()) s.HostNameOverride = host;
}

}  // namespace

void ReadSettings(const RegistryTree& tree, ServerSettings& out) {
    const Reader r(tree);
    const std::string root = RegistryRootKey();
    const std::string host = LocalHostName();
    ServerSettings s;
    ReadRoot(r, root, s);
    ReadLogging(r, root, s);
    ReadExtensionsAndHeaders(r, s);
    ReadConnections(r, s);
    ReadMailServers(r, tree, host, s);
    ApplyDomainFallbacks(host, s);
    ReadSchedule(r, s);
    ReadAdminDiagnosticsSecret(r, host, s);
    out = std::move(s);
}

}  // namespace qelta
