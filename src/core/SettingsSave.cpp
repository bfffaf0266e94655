// SettingsSave - writes ServerSettings into a registry tree.
//
// Every value of the record is written except those the server only reads
// (DefaultSMTPFrom, LocalIPAddress, FastestConnection, HostNameOverride).
// Values of older layouts are deleted, a LAN connection keeps no dial-up
// values, and mail-server keys beyond the list are removed, so that the
// store holds exactly one layout after a save. The caller applies the whole
// tree in one transaction.
#include <algorithm>

#include "core/Scramble.h"
#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "platform/Registry.h"

namespace qelta {

namespace {

using namespace settings_keys;

std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        if (!out.empty()) out += ';';
        out += item;
    }
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void WriteRoot(const ServerSettings& s, const std::string& root, RegistryTree& t) {
    t.SetString(root, "BasePath", s.BasePath);
    t.SetString(root, "DefaultUser", s.DefaultUser);
    t.SetDword(root, "Pop3ClientPort", s.Pop3ClientPort);
    t.SetDword(root, "SmtpClientPort", s.SmtpClientPort);
    t.SetDword(root, "PasswordClientPort", s.PasswordClientPort);
    t.SetDword(root, "FingerClientPort", s.FingerClientPort);
    t.SetDword(root, "AdminClientPort", s.AdminClientPort);
    t.SetDword(root, "LdapClientPort", s.LdapClientPort);
    t.SetDword(root, "AllowMenuDial", s.AllowMenuDial);
    t.SetDword(root, "AllowMenuShutdown", s.AllowMenuShutdown);
    t.SetDword(root, "Pop3AllowedIpAddress", s.Pop3AllowedIpAddress);
    t.SetDword(root, "SmtpAllowedIpAddress", s.SmtpAllowedIpAddress);
    t.SetDword(root, "PasswordAllowedIpAddress", s.PasswordAllowedIpAddress);
    t.SetDword(root, "FingerAllowedIpAddress", s.FingerAllowedIpAddress);
    t.SetDword(root, "AdminAllowedIpAddress", s.AdminAllowedIpAddress);
    t.SetDword(root, "LdapAllowedIpAddress", s.LdapAllowedIpAddress);
    t.SetDword(root, "SameAllowedIpAddress", s.SameAllowedIpAddress);
    t.SetDword(root, "EnablePop3Server", s.EnablePop3Server);
    t.SetDword(root, "EnableSmtpServer", s.EnableSmtpServer);
    t.SetDword(root, "EnablePasswordServer", s.EnablePasswordServer);
    t.SetDword(root, "EnableFingerServer", s.EnableFingerServer);
    t.SetDword(root, "EnableAdminServer", s.EnableAdminServer);
    t.SetDword(root, "EnableLdapServer", s.EnableLdapServer);
    t.SetDword(root, "AdminAlerts", s.AdminAlerts);
    t.SetString(root, "LoginUser", s.LoginUser);
    t.SetString(root, "LoginPassword", ScramblePassword(s.LoginPassword, kLoginPasswordKey));
    t.SetDword(root, "LocalRoute", s.LocalRoute);
    t.SetDword(root, "RelayMode", s.RelayMode);
    t.SetString(root, "LocalNetworks", JoinList(s.LocalNetworks));
    t.SetString(root, "SOCKSServerName", s.SOCKSServerName);
    t.SetDword(root, "SOCKSServerPort", s.SOCKSServerPort);
    t.SetString(root, "SOCKSServerUserId", s.SOCKSServerUserId);
    t.SetDword(root, "GenerateConnectErrors", s.GenerateConnectErrors);
    t.SetDword(root, "ConnectRetryTime", s.ConnectRetryTime);
    t.SetDword(root, "ServerSocketTimeout", s.ServerSocketTimeout);
    t.SetDword(root, "ClientSocketTimeout", s.ClientSocketTimeout);
    t.SetDword(root, "RecheckOutgoingMail", s.RecheckOutgoingMail);
    t.SetDword(root, "OutgoingMailTrigger", s.OutgoingMailTrigger);
    t.SetString(root, "LocalDomains", s.LocalDomains);
    t.SetString(root, "DefaultDomain", s.DefaultDomain);
    t.SetString(root, "ListServerName", s.ListServerName);
    t.SetString(root, "FaxServerName", s.FaxServerName);
    t.SetString(root, "StandardSig", s.StandardSig);
    t.SetBinary(root, "Tips", std::vector<uint8_t>(s.Tips.begin(), s.Tips.end()));
    t.SetDword(root, "StatusX", s.StatusX);
    t.SetDword(root, "StatusY", s.StatusY);
    t.SetDword(root, "StatusOnTop", s.StatusOnTop);
    t.SetDword(root, "StatusMode", s.StatusMode);
    // Window placements exist only once their window has stored one.
    if (!s.QueueSummary.empty()) t.SetBinary(root, "QueueSummary", s.QueueSummary);
    if (!s.QueueBrowser.empty()) t.SetBinary(root, "QueueBrowser", s.QueueBrowser);
    if (!s.MessageViewer.empty()) t.SetBinary(root, "MessageViewer", s.MessageViewer);

    t.DeleteValue(root, "AllowedIpAddress");
    t.DeleteValue(root, "ModifyLocalDomainHeaders");
    t.DeleteValue(root, "CreateSummaryLogs");
}

void WriteSubKeys(const ServerSettings& s, RegistryTree& t) {
    const std::string logging = SubKey(kLogging);
    t.SetDword(logging, "CreateSummaryLogs", s.CreateSummaryLogs);
    t.SetDword(logging, "KeepSummaryLogs", s.KeepSummaryLogs);
    t.SetDword(logging, "HTMLLogs", s.HTMLLogs);
    t.SetDword(logging, "Monitoring", s.Monitoring);
    t.SetString(logging, "MonitoringTarget", s.MonitoringTarget);

    const std::string ext = SubKey(kExtensions);
    t.SetString(ext, "PostConnect", s.PostConnect);
    t.SetString(ext, "PreDisconnect", s.PreDisconnect);
    t.SetString(ext, "InternetSend", s.InternetSend);
    t.SetString(ext, "InternetReceive", s.InternetReceive);
    t.SetString(ext, "LocalSend", s.LocalSend);

    const std::string hdr = SubKey(kHeaders);
    t.SetString(hdr, "Priority", s.Priority);
    t.SetDword(hdr, "UsePriority", s.UsePriority);
    t.SetString(hdr, "Delivery", s.Delivery);
    t.SetString(hdr, "Transmit", s.Transmit);
    t.SetDword(hdr, "OnlyLocalDeliveryReceipts", s.OnlyLocalDeliveryReceipts);

    const std::string sched = SubKey(kSchedule);
    t.SetDword(sched, "Mode", s.Mode);
    t.SetDword(sched, "CheckIncoming", s.CheckIncoming);
    t.SetDword(sched, "CheckOutgoing", s.CheckOutgoing);
    std::vector<uint8_t> days;
    for (uint32_t d : s.Days) {
        for (int b = 0; b < 4; ++b) days.push_back(uint8_t(d >> (8 * b)));
    }
    t.SetBinary(sched, "Days", days);
    t.SetDword(sched, "StartTime", s.StartTime);
    t.SetDword(sched, "StopTime", s.StopTime);
    t.DeleteValue(sched, "Manual");

    const std::string admin = SubKey(kAdmin);
    t.SetDword(admin, "UnknownIsRemote", s.UnknownIsRemote);
    t.SetString(admin, "UnknownIncomingRecipient",
                EqualNoCase(s.UnknownIncomingRecipient, "NormalMail") ? "NormalMail" : "ErrorMail");
    t.SetString(admin, "UnknownErrorsTo", s.UnknownErrorsTo);
    t.SetDword(admin, "Bounce", s.Bounce);
    t.SetDword(admin, "RequireAPOP", s.RequireAPOP);

    const std::string diag = SubKey(kDiagnostics);
    t.SetDword(diag, "KeepFiles", s.KeepFiles);
    t.SetDword(diag, "LogSmtpServer", s.LogSmtpServer);
    t.SetDword(diag, "LogSmtpClient", s.LogSmtpClient);
    t.SetDword(diag, "LogPop3Server", s.LogPop3Server);
    t.SetDword(diag, "LogPop3Client", s.LogPop3Client);
    t.SetDword(diag, "LogLdapServer", s.LogLdapServer);
    t.SetDword(diag, "LogLevel", s.LogLevel);
    t.SetDword(diag, "MaxMainLogSize", s.MaxMainLogSize);
    t.SetDword(diag, "MaxConnectLogSize", s.MaxConnectLogSize);

    const std::string secret = SubKey(kSecret);
    t.SetDword(secret, "QueryDownloadDelay", s.QueryDownloadDelay);
    t.SetDword(secret, "HoldObsoleteUIDLs", s.HoldObsoleteUIDLs);
    t.SetDword(secret, "PostConnectDelay", s.PostConnectDelay);
    t.SetDword(secret, "ConnectionRetryCount", s.ConnectionRetryCount);
    t.SetDword(secret, "SequentialISPConnection", s.SequentialISPConnection);
    t.SetString(secret, "RefuseSMTPConnections", s.RefuseSMTPConnections);
}

void WriteConnection(const ConnectionConfig& c, uint32_t index, RegistryTree& t) {
    const std::string key = ConnectionKey(index);
    t.SetString(key, "Name", c.Name);
    t.SetDword(key, "Primary", c.Primary);
    t.SetDword(key, "Use", c.Use);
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
    if (c.AutoRasConnect != 0) {
        t.SetDword(key, "AutoConnectPeriod", c.AutoConnectPeriod);
    } else {
        t.DeleteValue(key, "AutoConnectPeriod");
    }
    t.SetString(key, "AutoRasConnections", c.AutoRasConnections);
    t.SetDword(key, "UseSOCKSServer", c.UseSOCKSServer);
    t.SetString(key, "SMTPServers", JoinList(c.SMTPServers));
    t.SetString(key, "DomainFilters", JoinList(c.DomainFilters));
    t.DeleteValue(key, "UsePrimary");
    t.DeleteValue(key, "Interval");
}

void WriteMailServer(const MailServerConfig& m, uint32_t index, RegistryTree& t) {
    const std::string key = MailServerKey(index);
    t.SetString(key, "Pop3Server", m.Pop3Server);
    t.SetString(key, "Name", m.Name);
    t.SetString(key, "Pop3UserId", m.Pop3UserId);
    t.SetString(key, "Pop3Password", ScramblePassword(m.Pop3Password, kPop3PasswordKey));
    t.SetDword(key, "Pop3Port", m.Pop3Port);
    t.SetDword(key, "MaxDownloadSize", m.MaxDownloadSize);
    t.SetDword(key, "LeaveMailOnServer", m.LeaveMailOnServer);
    t.SetDword(key, "RoutingMethod", m.RoutingMethod);
    t.SetString(key, "SingleRoute", m.SingleRoute);
    t.SetString(key, "RoutingFields", m.RoutingFields);
    t.SetString(key, "SubjectTemplate", m.SubjectTemplate);
    t.SetDword(key, "UseDemonExtensions", m.UseDemonExtensions);
    t.SetDword(key, "UseReceivedFields", m.UseReceivedFields);
    t.SetDword(key, "ServerID", m.ServerID);
    t.SetDword(key, "RemoveDuplicates", m.RemoveDuplicates);
    t.SetDword(key, "Enable", m.Enable);
    t.SetDword(key, "UseConnections", m.UseConnections);
    t.SetString(key, "AcceptDomains", m.AcceptDomains);
    for (const char* name : {"UseConnection", "SmtpServer", "SmtpPort"}) t.DeleteValue(key, name);
}

}  // namespace

void WriteSettings(const ServerSettings& s, RegistryTree& tree) {
    const std::string root = RegistryRootKey();
    tree.CreateKey(root);
    WriteRoot(s, root, tree);
    WriteSubKeys(s, tree);
    for (uint32_t i = 0; i < ConnectionCount(); ++i) WriteConnection(s.Connections[i], i, tree);
    const uint32_t count = uint32_t(std::min<size_t>(s.MailServers.size(), MailServerLimit()));
    for (uint32_t i = 0; i < count; ++i) WriteMailServer(s.MailServers[i], i, tree);
    for (uint32_t i = std::max<uint32_t>(count, 1); i < MailServerLimit(); ++i) {
        tree.DeleteKey(MailServerKey(i));
    }
}

}  // namespace qelta
