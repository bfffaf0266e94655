// SettingsPages - the table of every setting the sheet edits, and the one
// reader and writer of its pages.
#include "ui/SettingsPages.h"

#include <openssl/evp.h>

#include <cstdio>
#include <type_traits>

#include "core/SettingsKeys.h"

namespace qelta {

namespace {

using nlohmann::json;
using K = SettingKind;
using S = ServerSettings;
using C = ConnectionConfig;
using M = MailServerConfig;

// Doubles as "no upper bound" for a number. The allowed-address settings keep the default range of
// 0 to 0xFFFFFFFF, so whatever fits in 32 bits is accepted for them.
constexpr uint32_t kAny = 0xFFFFFFFFu;

// One editable setting of a record type R, tying a page and a JSON name to a member of R. Exactly
// one of num, text and list is set, except for a Days row, which sets none and is handled by its
// kind. ValueJson and SetValue test Days, num and list in turn and then use text without a test,
// so a row that sets none of them would dereference a null member pointer.
template <class R>
struct Def {
    // Id of the page that shows the setting, compared with the ids in SheetPages. A row whose page
    // is not listed there can't be reached through FindSettingsPage.
    const char* page;
    const char* key;      // sub-key below the record's key ("" its own)
    // Also the setting's name in the JSON sent and received, so it must be unique among the rows
    // of one table that share a page.
    const char* name;     // registry value name
    // An '&' marks the access key. FieldJson sends it as it stands, while FieldName drops it for
    // error texts.
    const char* label;    // the control's text
    K kind;
    // Inclusive bounds, checked and sent to the page only when num is set. The 0 and kAny on a
    // text choice have no effect.
    uint32_t lo = 0, hi = kAny;
    // Compared with std::string::size(), so a character that takes several bytes in UTF-8 counts
    // once for each byte.
    size_t len = 0;       // most characters of a text, 0 any
    uint32_t R::*num = nullptr;
    std::string R::*text = nullptr;
    std::vector<std::string> R::*list = nullptr;
    const char* choices = nullptr;  // "|"-separated texts of a text choice
    // Reported back through PageSave only when a save really alters the value, not when the same
    // value is sent again.
    bool restart = false;
};

// The braces fill Def by position, here up to num as the ninth member. Reordering or inserting
// members in Def means changing this helper, Flag, Port and the rows written out in the tables.
template <class R>
Def<R> Num(const char* page, const char* key, const char* name, const char* label, uint32_t R::*m,
           uint32_t lo = 0, uint32_t hi = kAny) {
    return {page, key, name, label, K::Number, lo, hi, 0, m};
}
// A flag is stored as a number limited to 0 and 1 and takes the numeric path in SetValue. JSON
// true and false are therefore refused, and the client has to send 0 or 1.
template <class R>
Def<R> Flag(const char* page, const char* key, const char* name, const char* label, uint32_t R::*m) {
    return {page, key, name, label, K::Flag, 0, 1, 0, m};
}
// The range starts at 1, so port 0 is refused and can't be used to switch a server off; the Enable
// flags do that. The sub-key is fixed to the record's own key.
template <class R>
Def<R> Port(const char* page, const char* name, const char* label, uint32_t R::*m) {
    return {page, "", name, label, K::Port, 1, 65535, 0, m};
}
// The first five members are given by position and the rest keep their defaults, so num and list
// stay null and the value takes the text path. Leaving len at 0 means no length limit.
template <class R>
Def<R> Txt(const char* page, const char* key, const char* name, const char* label, std::string R::*m,
           size_t len = 0) {
    Def<R> d{page, key, name, label, K::Text};
    d.text = m;
    d.len = len;
    return d;
}
// Stored like any text; only the kind differs. That kind makes ValueJson blank the value, makes
// ApplyValues skip an empty one, and makes SetValue refuse the line breaks and tabs that a plain
// text may hold.
template <class R>
Def<R> Secret(const char* page, const char* key, const char* name, const char* label, std::string R::*m,
              size_t len) {
    Def<R> d = Txt(page, key, name, label, m, len);
    d.kind = K::Password;
    return d;
}
// No length is set, so FieldJson reports maxLength 0 for a list, and SetValue limits neither the
// number of items nor their length.
template <class R>
Def<R> Lst(const char* page, const char* key, const char* name, const char* label,
           std::vector<std::string> R::*m) {
    Def<R> d{page, key, name, label, K::List};
    d.list = m;
    return d;
}
// Wraps the result of another helper. It takes the row by value and returns the altered copy, so
// it can go round a Num, Flag, Port or Txt alike.
template <class R>
Def<R> Restart(Def<R> d) {
    d.restart = true;
    return d;
}

// Text limits: text(n) keeps n - 1 characters.
constexpr size_t Cap(size_t n) { return n - 1; }
using namespace settings_keys;
constexpr size_t kPasswordLen = 255;

const char* const kLogging = "Logging";
const char* const kHeaders = "Headers";
const char* const kSchedule = "Schedule";
const char* const kAdmin = "Admin";
const char* const kDiagnostics = "Diagnostics";
// Only a registry sub-key. The rows under it are ordinary numbers, flags and texts on the
// diagnostics page and are shown in full; hiding a value depends on the kind Password alone.
const char* const kSecret = "Secret";
const char* const kTls = "TLS";
const char* const kExtensions = "Extensions";

// The rows for the settings held once per server, across eight pages. One row is enough for a
// setting to be shown, checked, saved and counted in the page's version. The order of rows within
// a page is the order of its fields, since PageFields walks the table from top to bottom.
const std::vector<Def<S>>& ServerDefs() {
    // Built on the first call and kept for the life of the program, so references to the table and
    // pointers to its rows stay valid. C++ makes this first construction happen once even if
    // several threads arrive together.
    static const std::vector<Def<S>> defs = {
        // Schedule
        {"schedule", kSchedule, "Mode", "Schedule (0 Manual, 1 Simple, 2 Complex)", K::Number, 0, 2, 0, &S::Mode},
        Num<S>("schedule", kSchedule, "CheckIncoming", "&Always connect every", &S::CheckIncoming, 1, 10080),
        Num<S>("schedule", kSchedule, "CheckOutgoing", "msgs to be sent, c&onnect every", &S::CheckOutgoing, 1, 10080),
        {"schedule", kSchedule, "Days", "Days", K::Days},
        Num<S>("schedule", kSchedule, "StartTime", "First hour", &S::StartTime, 0, 23),
        Num<S>("schedule", kSchedule, "StopTime", "Last hour", &S::StopTime, 0, 23),
        Num<S>("schedule", "", "OutgoingMailTrigger", "Queued outgoing messages that make a connection",
               &S::OutgoingMailTrigger, 1, 99),
        // Local Mail
        Flag<S>("localmail", "", "LocalRoute", "&Route Local Mail Locally", &S::LocalRoute),
        Txt<S>("localmail", "", "LocalDomains", "&Local Mail Domains", &S::LocalDomains, Cap(kDomainsSize)),
        Txt<S>("localmail", "", "DefaultDomain", "&Domain to add to unqualified addresses", &S::DefaultDomain,
               Cap(kDefaultDomainSize)),
        Txt<S>("localmail", "", "FaxServerName", "Fax Server mailbox", &S::FaxServerName, Cap(kUserNameSize)),
        Txt<S>("localmail", "", "ListServerName", "List server mailbox", &S::ListServerName,
               Cap(kListServerNameSize)),
        Num<S>("localmail", "", "RelayMode",
               "Relay restriction (0 none, 1 dial-up callers local recipients only, 2 non-local senders local "
               "recipients only)", &S::RelayMode, 0, 2),
        Lst<S>("localmail", "", "LocalNetworks", "Local networks (a.b.c.d/n, !a.b.c.d/n to exclude)",
               &S::LocalNetworks),
        Num<S>("localmail", "", "SmtpMaxRecipients", "Recipients per message", &S::SmtpMaxRecipients, 100, 1000000),
        Txt<S>("localmail", "", "StandardSig", "&Standard Signature", &S::StandardSig, 4000),
        // Misc
        // The data files stay where they are: moving them is the administrator's job.
        Restart(Txt<S>("misc", "", "BasePath", "Base directory", &S::BasePath, Cap(kBasePathSize))),
        Flag<S>("misc", "", "AllowMenuDial", "Menu offers \"&Connect Now\"/\"&Hangup Now\"", &S::AllowMenuDial),
        Flag<S>("misc", "", "AllowMenuShutdown", "Menu offers \"&Shutdown Server\"", &S::AllowMenuShutdown),
        Num<S>("misc", "", "ServerSocketTimeout", "Server session time-out (seconds)", &S::ServerSocketTimeout, 10,
               86400),
        Num<S>("misc", "", "ClientSocketTimeout", "Client session time-out (seconds)", &S::ClientSocketTimeout, 10,
               86400),
        Num<S>("misc", "", "ConnectRetryTime", "Connect Retry Time", &S::ConnectRetryTime, 0, 3600),
        Flag<S>("misc", "", "RecheckOutgoingMail", "If Outgoing mail arrives whilst online, send immediately",
                &S::RecheckOutgoingMail),
        Txt<S>("misc", "", "SOCKSServerName", "SOCKS V4 firewall address", &S::SOCKSServerName, Cap(kSocksNameSize)),
        {"misc", "", "SOCKSServerPort", "SOCKS port", K::Port, 1, 65535, 0, &S::SOCKSServerPort},
        Txt<S>("misc", "", "SOCKSServerUserId", "SOCKS user name", &S::SOCKSServerUserId, Cap(kSocksUserSize)),
        Num<S>("misc", "", "MaxSessions", "Sessions per local server (0 no cap)", &S::MaxSessions, 0, 100000),
        Num<S>("misc", "", "MaxSessionsPerAddress", "Sessions per caller address (0 no cap)",
               &S::MaxSessionsPerAddress, 0, 100000),
        Txt<S>("misc", kExtensions, "PostConnect", "Run when connected", &S::PostConnect, 1000),
        Txt<S>("misc", kExtensions, "PreDisconnect", "Run before hanging up", &S::PreDisconnect, 1000),
        Txt<S>("misc", kExtensions, "InternetSend", "Internet send extension", &S::InternetSend, 1000),
        Txt<S>("misc", kExtensions, "InternetReceive", "Internet receive extension", &S::InternetReceive, 1000),
        Txt<S>("misc", kExtensions, "LocalSend", "Local send extension", &S::LocalSend, 1000),
        // Local Servers
        Restart(Flag<S>("localservers", "", "EnablePop3Server", "Enable POP3 server", &S::EnablePop3Server)),
        Restart(Port<S>("localservers", "Pop3ClientPort", "POP3 port", &S::Pop3ClientPort)),
        Restart(Num<S>("localservers", "", "Pop3AllowedIpAddress", "POP3: Allow Connections On",
                       &S::Pop3AllowedIpAddress)),
        Restart(Flag<S>("localservers", "", "EnableSmtpServer", "Enable SMTP server", &S::EnableSmtpServer)),
        Restart(Port<S>("localservers", "SmtpClientPort", "SMTP port", &S::SmtpClientPort)),
        Restart(Num<S>("localservers", "", "SmtpAllowedIpAddress", "SMTP: Allow Connections On",
                       &S::SmtpAllowedIpAddress)),
        Restart(Flag<S>("localservers", "", "EnablePasswordServer", "Enable password server",
                        &S::EnablePasswordServer)),
        Restart(Port<S>("localservers", "PasswordClientPort", "Password server port", &S::PasswordClientPort)),
        Restart(Num<S>("localservers", "", "PasswordAllowedIpAddress", "Password: Allow Connections On",
                       &S::PasswordAllowedIpAddress)),
        Restart(Flag<S>("localservers", "", "EnableFingerServer", "Enable finger server", &S::EnableFingerServer)),
        Restart(Port<S>("localservers", "FingerClientPort", "Finger port", &S::FingerClientPort)),
        Restart(Num<S>("localservers", "", "FingerAllowedIpAddress", "Finger: Allow Connections On",
                       &S::FingerAllowedIpAddress)),
        Restart(Flag<S>("localservers", "", "EnableAdminServer", "Enable administration server",
                        &S::EnableAdminServer)),
        Restart(Port<S>("localservers", "AdminClientPort", "Administration port", &S::AdminClientPort)),
        Restart(Num<S>("localservers", "", "AdminAllowedIpAddress", "Administration: Allow Connections On",
                       &S::AdminAllowedIpAddress)),
        Restart(Flag<S>("localservers", "", "EnableLdapServer", "Enable LDAP server", &S::EnableLdapServer)),
        Restart(Port<S>("localservers", "LdapClientPort", "LDAP port", &S::LdapClientPort)),
        Restart(Num<S>("localservers", "", "LdapAllowedIpAddress", "LDAP: Allow Connections On",
                       &S::LdapAllowedIpAddress)),
        Restart(Flag<S>("localservers", "", "EnableConsoleServer", "Enable web console", &S::EnableConsoleServer)),
        Restart(Port<S>("localservers", "ConsoleClientPort", "Web console port", &S::ConsoleClientPort)),
        Restart(Num<S>("localservers", "", "ConsoleAllowedIpAddress", "Web console: Allow Connections On",
                       &S::ConsoleAllowedIpAddress)),
        Restart(Flag<S>("localservers", "", "SameAllowedIpAddress", "Use Same 'Allow Connections' Addresses",
                        &S::SameAllowedIpAddress)),
        Restart(Flag<S>("localservers", "", "ConsolePlainHttp", "Web console: plain HTTP from any address",
                        &S::ConsolePlainHttp)),
        Num<S>("localservers", "", "ConsoleIdleMinutes", "Web console: session idle minutes",
               &S::ConsoleIdleMinutes, 1, 1440),
        Num<S>("localservers", "", "ConsoleLeaseSeconds", "Web console: properties held without use (seconds)",
               &S::ConsoleLeaseSeconds, 2, 3600),
        Flag<S>("localservers", "", "LdapAcceptVersion3", "LDAP: accept version 3 binds", &S::LdapAcceptVersion3),
        Restart(Txt<S>("localservers", kTls, "TlsCertificateFile", "TLS certificate file (PEM)",
                       &S::TlsCertificateFile, Cap(kBasePathSize))),
        Restart(Txt<S>("localservers", kTls, "TlsKeyFile", "TLS key file (PEM)", &S::TlsKeyFile,
                       Cap(kBasePathSize))),
        Txt<S>("localservers", kTls, "TlsCAFile", "Trusted certificates for the clients (PEM)", &S::TlsCAFile,
               Cap(kBasePathSize)),
        Flag<S>("localservers", kTls, "Pop3RequireTLS", "POP3: require TLS before logon", &S::Pop3RequireTLS),
        Flag<S>("localservers", kTls, "SmtpRequireTLS", "SMTP: require TLS before mail", &S::SmtpRequireTLS),
        // Admin
        Txt<S>("admin", "", "DefaultUser", "Default User", &S::DefaultUser, Cap(kUserNameSize)),
        Flag<S>("admin", kAdmin, "UnknownIsRemote", "&Treat as *REMOTE", &S::UnknownIsRemote),
        {"admin", kAdmin, "UnknownIncomingRecipient", "Unknown recipients get", K::Choice, 0, kAny,
         Cap(kUnknownRecipientSize), nullptr, &S::UnknownIncomingRecipient, nullptr, "ErrorMail|NormalMail"},
        Txt<S>("admin", kAdmin, "UnknownErrorsTo", "Send E&rror Mail To:", &S::UnknownErrorsTo, 100),
        Flag<S>("admin", kAdmin, "Bounce", "&Bounce message to sender", &S::Bounce),
        Flag<S>("admin", kAdmin, "RequireAPOP", "Require &APOP authentication", &S::RequireAPOP),
        Txt<S>("admin", "", "LoginUser", "Automatic Login User", &S::LoginUser, Cap(kUserNameSize)),
        Secret<S>("admin", "", "LoginPassword", "Automatic Login &Password", &S::LoginPassword, kPasswordLen),
        Flag<S>("admin", "", "GenerateConnectErrors", "&Generate Connection Error messages",
                &S::GenerateConnectErrors),
        Flag<S>("admin", "", "AdminAlerts", "Administrator alerts by mail", &S::AdminAlerts),
        Secret<S>("admin", kAdmin, "InitialAdminPassword", "Initial administrator password",
                  &S::InitialAdminPassword, 16),
        // Headers
        Txt<S>("headers", kHeaders, "Priority", "Priority header lines", &S::Priority, 1000),
        Flag<S>("headers", kHeaders, "UsePriority", "Connect Immediately for Priority Messages using:",
                &S::UsePriority),
        Txt<S>("headers", kHeaders, "Delivery", "Generate Delivery Receipts on:", &S::Delivery, 1000),
        Txt<S>("headers", kHeaders, "Transmit", "Generate Transmission Receipts on:", &S::Transmit, 1000),
        Flag<S>("headers", kHeaders, "OnlyLocalDeliveryReceipts", "Only Generate Delivery Receipts on Local messages",
                &S::OnlyLocalDeliveryReceipts),
        // Logging
        Flag<S>("logging", kLogging, "CreateSummaryLogs", "Send &Daily Summary Logs to Default User",
                &S::CreateSummaryLogs),
        Flag<S>("logging", kLogging, "KeepSummaryLogs", "&Keep Summary Messages", &S::KeepSummaryLogs),
        Flag<S>("logging", kLogging, "HTMLLogs", "Generate &HTML format messages", &S::HTMLLogs),
        Num<S>("logging", kLogging, "Monitoring", "Monitoring (incoming, outbound, internal: one byte each)",
               &S::Monitoring, 0, 0xFFFFFF),
        Txt<S>("logging", kLogging, "MonitoringTarget", "&Monitor Target", &S::MonitoringTarget, 100),
        // Diagnostics
        Num<S>("diagnostics", kDiagnostics, "LogLevel", "Log level", &S::LogLevel, 0, 10),
        Flag<S>("diagnostics", kDiagnostics, "LogSmtpServer", "Trace SMTP server", &S::LogSmtpServer),
        Flag<S>("diagnostics", kDiagnostics, "LogSmtpClient", "Trace SMTP client", &S::LogSmtpClient),
        Flag<S>("diagnostics", kDiagnostics, "LogPop3Server", "Trace POP3 server", &S::LogPop3Server),
        Flag<S>("diagnostics", kDiagnostics, "LogPop3Client", "Trace POP3 client", &S::LogPop3Client),
        Flag<S>("diagnostics", kDiagnostics, "LogLdapServer", "Trace LDAP server", &S::LogLdapServer),
        Num<S>("diagnostics", kDiagnostics, "MaxMainLogSize", "Largest main log (bytes)", &S::MaxMainLogSize, 1024,
               0x7FFFFFFF),
        Num<S>("diagnostics", kDiagnostics, "MaxConnectLogSize", "Largest connection log (bytes)",
               &S::MaxConnectLogSize, 1024, 0x7FFFFFFF),
        Flag<S>("diagnostics", kDiagnostics, "KeepFiles", "&Keep Temporary Files", &S::KeepFiles),
        Num<S>("diagnostics", kDiagnostics, "AutoResponderTimeout", "External autoresponder time limit (seconds)",
               &S::AutoResponderTimeout, 1, 3600),
        Num<S>("diagnostics", kSecret, "QueryDownloadDelay", "Query download delay (days)", &S::QueryDownloadDelay,
               0, 3650),
        Num<S>("diagnostics", kSecret, "HoldObsoleteUIDLs", "Keep unique-ids no longer on the server (days)",
               &S::HoldObsoleteUIDLs, 0, 3650),
        Num<S>("diagnostics", kSecret, "PostConnectDelay", "Wait after connecting (milliseconds)",
               &S::PostConnectDelay, 0, 600000),
        Num<S>("diagnostics", kSecret, "ConnectionRetryCount", "Connect Retry Count", &S::ConnectionRetryCount, 0,
               100),
        Num<S>("diagnostics", kSecret, "MaxQueueDays", "Days a deferred message is retried (0 for ever)",
               &S::MaxQueueDays, 0, 365),
        Flag<S>("diagnostics", kSecret, "SequentialISPConnection", "Sequential POP3 -> SMTP Connection",
                &S::SequentialISPConnection),
        Txt<S>("diagnostics", kSecret, "RefuseSMTPConnections", "Refuse SMTP Connections from:",
               &S::RefuseSMTPConnections, 1000),
    };
    return defs;
}

// Two pages share these rows because both edit the same ConnectionConfig records: "connection" has
// the dialling part and "outmail" the sending part. Each page reads, writes and stamps only its
// own rows, so saving one does not make an open copy of the other out of date.
const std::vector<Def<C>>& ConnectionDefs() {
    static const std::vector<Def<C>> defs = {
        Txt<C>("connection", "", "Name", "Name", &C::Name, Cap(kDisplayNameSize)),
        Flag<C>("connection", "", "Primary", "Pri&mary", &C::Primary),
        Flag<C>("connection", "", "Use", "Use &RAS for connection (else LAN)", &C::Use),
        Txt<C>("connection", "", "UserName", "Dial-up user name", &C::UserName, Cap(kRasTextSize)),
        Secret<C>("connection", "", "Password", "Dial-up password", &C::Password, kPasswordLen),
        Txt<C>("connection", "", "Connection", "R&AS Connection", &C::Connection, Cap(kRasTextSize)),
        Num<C>("connection", "", "Retries", "R&etries", &C::Retries, 0, 100),
        Num<C>("connection", "", "Timeout", "&Timeout", &C::Timeout, 1, 60),
        Num<C>("connection", "", "RetryInterval", "&Interval", &C::RetryInterval, 0, 1440),
        Flag<C>("connection", "", "AutoRasConnect", "&Auto Connect when connected to a valid RAS connection.",
                &C::AutoRasConnect),
        Num<C>("connection", "", "AutoConnectPeriod", "Auto Connect &Period", &C::AutoConnectPeriod, 0, 1440),
        Txt<C>("connection", "", "AutoRasConnections", "RAS Connections &which can also be used if established",
               &C::AutoRasConnections, 1000),
        Flag<C>("connection", "", "UseSOCKSServer", "Connect Through SOC&KS Server", &C::UseSOCKSServer),
        Lst<C>("outmail", "", "SMTPServers", "Outgoing mail servers (host or host:port)", &C::SMTPServers),
        Lst<C>("outmail", "", "DomainFilters", "Domain filters", &C::DomainFilters),
        Num<C>("outmail", "", "SmtpSecurity", "Security (0 plain, 1 STARTTLS, 2 TLS)", &C::SmtpSecurity, 0, 2),
        Txt<C>("outmail", "", "SmtpAuthUser", "Logon user", &C::SmtpAuthUser, Cap(kRasTextSize)),
        Secret<C>("outmail", "", "SmtpAuthPassword", "Logon password", &C::SmtpAuthPassword, kPasswordLen),
        Flag<C>("outmail", "", "SmtpAuthWithoutTLS", "Log on without TLS", &C::SmtpAuthWithoutTLS),
        Flag<C>("outmail", "", "SmtpTlsNoVerify", "Take the certificate unchecked", &C::SmtpTlsNoVerify),
    };
    return defs;
}

// The rows for one incoming mail server, repeated for each entry in MailServers. UseConnections is
// a bit mask in which 1023 sets the ten lowest bits; a value of 5 has bits 0 and 2 set and so
// means connections 1 and 3.
const std::vector<Def<M>>& MailServerDefs() {
    static const std::vector<Def<M>> defs = {
        Txt<M>("inmail", "", "Pop3Server", "Mail server (host, *seconds or \\path)", &M::Pop3Server,
               Cap(kPop3TextSize)),
        Txt<M>("inmail", "", "Name", "Name", &M::Name, Cap(kDisplayNameSize)),
        Txt<M>("inmail", "", "Pop3UserId", "User id", &M::Pop3UserId, Cap(kPop3TextSize)),
        Secret<M>("inmail", "", "Pop3Password", "Password", &M::Pop3Password, kPasswordLen),
        {"inmail", "", "Pop3Port", "Port", K::Port, 1, 65535, 0, &M::Pop3Port},
        Num<M>("inmail", "", "MaxDownloadSize", "&Do not download messages >", &M::MaxDownloadSize, 0, 0x3FFFFF),
        Num<M>("inmail", "", "LeaveMailOnServer", "&Leave messages on server", &M::LeaveMailOnServer, 0, 3650),
        Num<M>("inmail", "", "RoutingMethod",
               "Routing (0 &Always send to, 1 According to &Recipient, 2 Search &Subject for, 3 Attempt to work "
               "with a single email address)", &M::RoutingMethod, 0, 3),
        Txt<M>("inmail", "", "SingleRoute", "&Always send to", &M::SingleRoute, Cap(kUserNameSize)),
        Txt<M>("inmail", "", "RoutingFields", "S&pecial Header Fields", &M::RoutingFields, 1000),
        Txt<M>("inmail", "", "SubjectTemplate", "Search &Subject for", &M::SubjectTemplate,
               Cap(kSubjectTemplateSize)),
        Flag<M>("inmail", "", "UseDemonExtensions", "Demon POP3 E&xtensions", &M::UseDemonExtensions),
        Flag<M>("inmail", "", "UseReceivedFields", "&Use 'Received:' fields", &M::UseReceivedFields),
        Flag<M>("inmail", "", "RemoveDuplicates", "Attempt to remove &duplicated messages", &M::RemoveDuplicates),
        Flag<M>("inmail", "", "Enable", "Enabled", &M::Enable),
        Num<M>("inmail", "", "UseConnections", "Connections (bit n: connection n+1)", &M::UseConnections, 0, 1023),
        Txt<M>("inmail", "", "AcceptDomains", "Acc&epted Domains", &M::AcceptDomains, Cap(kDomainsSize)),
        Num<M>("inmail", "", "Pop3Security", "Security (0 plain, 1 STLS, 2 TLS)", &M::Pop3Security, 0, 2),
        Flag<M>("inmail", "", "Pop3TlsNoVerify", "Take the certificate unchecked", &M::Pop3TlsNoVerify),
    };
    return defs;
}

// These words are what the client receives as "kind", so changing one changes the JSON interface.
// The switch has no default, which lets a compiler warn when a new kind has no case here.
std::string KindName(K k) {
    switch (k) {
        case K::Number: return "number";
        case K::Flag: return "flag";
        case K::Port: return "port";
        case K::Text: return "text";
        case K::Password: return "password";
        case K::List: return "list";
        case K::Choice: return "choice";
        case K::Days: return "days";
    }
    // Reached only by a value outside the cases above; it keeps the function from ending without a
    // return.
    return "text";
}

// Describes a field without its value. SetValue also uses the result for its list of choices, so
// the texts offered and the texts accepted come from the same split.
template <class R>
json FieldJson(const Def<R>& d) {
    json f = {{"name", d.name}, {"key", d.key}, {"label", d.label}, {"kind", KindName(d.kind)}};
    // A Days row has no num and so goes out without min and max; its form of seven flags is known
    // from the kind alone.
    if (d.num) {
        f["min"] = d.lo;
        f["max"] = d.hi;
    }
    if (d.text || d.list) f["maxLength"] = d.len;
    if (d.choices) {
        json c = json::array();
        std::string all = d.choices;
        // Splits the choices at each bar. "ErrorMail|NormalMail" has its bar at 9, which gives
        // "ErrorMail" and moves p to 10; the next search finds none, so bar becomes 20,
        // "NormalMail" is added, and p = 21 ends the loop. Because of the <=, a text ending in a
        // bar would give an empty last choice.
        for (size_t p = 0; p <= all.size();) {
            size_t bar = all.find('|', p);
            if (bar == std::string::npos) bar = all.size();
            c.push_back(all.substr(p, bar - p));
            p = bar + 1;
        }
        f["choices"] = c;
    }
    if (d.restart) f["restart"] = true;
    return f;
}

// The value as the page shows it; secrets never leave the server.
template <class R>
json ValueJson(const Def<R>& d, const R& r, bool reveal) {
    if (d.kind == K::Days) {
        // A plain if would have to compile r.Days for the other record types as well. With if
        // constexpr that line exists only for ServerSettings, and a Days row in another table
        // would give null.
        if constexpr (std::is_same_v<R, S>) {
            json days = json::array();
            // Any nonzero stored value is shown as 1, so what is sent always passes the 0 or 1
            // check in SetValue when it comes back.
            for (uint32_t v : r.Days) days.push_back(v ? 1 : 0);
            return days;
        }
        return json();
    }
    if (d.num) return r.*d.num;
    if (d.list) return r.*d.list;
    // The empty text is half of a pair: ApplyValues takes an empty password as "unchanged", so a
    // page sent back as it was received keeps the stored one. Only PageVersion asks for the real
    // value, through reveal.
    if (d.kind == K::Password && !reveal) return "";
    return r.*d.text;
}

// Names a setting in error messages by its label and its JSON name. The label "R&AS Connection"
// with the name "Connection" gives "RAS Connection" in quotes, followed by (Connection).
std::string FieldName(const char* label, const char* name) {
    std::string l;
    for (const char* p = label; *p; ++p)
        if (*p != '&') l += *p;
    return "\"" + l + "\" (" + name + ")";
}

// Refuses bytes below 0x20; with lines set, carriage return, line feed and tab are let through.
// The loop variable is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
// numbers and refused.
bool Printable(const std::string& s, bool lines) {
    for (unsigned char c : s)
        if (c < 0x20 && !(lines && (c == '\r' || c == '\n' || c == '\t'))) return false;
    return true;
}

// Checks v for d; on success stores it into r (a copy the caller keeps or drops).
template <class R>
bool SetValue(const Def<R>& d, const json& v, R& r, std::string& error, bool& changed) {
    // Built before the checks because nearly every refusal below starts with it.
    const std::string what = FieldName(d.label, d.name);
    if (d.kind == K::Days) {
        if constexpr (std::is_same_v<R, S>) {
            if (!v.is_array() || v.size() != 7) {
                error = what + " must be seven flags, Sunday first";
                return false;
            }
            // Each day is stored as soon as it passes, so a bad fourth entry leaves the first
            // three already changed in r. That is harmless only while the caller works on a copy
            // and drops it on failure, as ApplySettingsPage does.
            for (size_t i = 0; i < 7; ++i) {
                if (!v[i].is_number_integer() || (v[i] != 0 && v[i] != 1)) {
                    error = what + " must be seven flags of 0 or 1, Sunday first";
                    return false;
                }
                const uint32_t day = v[i].get<uint32_t>();
                changed |= r.Days[i] != day;
                r.Days[i] = day;
            }
        }
        return true;
    }
    if (d.num) {
        // The type is tested first because get throws on a value that is not a number. The
        // comparison is made in 64 bits: as a uint32_t, -1 would become 4294967295 and pass a
        // setting whose upper bound is kAny. Fractions are refused, and so is 1.0, since JSON
        // keeps it as a floating-point number.
        if (!v.is_number_integer() || v.get<int64_t>() < int64_t(d.lo) || v.get<int64_t>() > int64_t(d.hi)) {
            error = what + " must be a whole number from " + std::to_string(d.lo) + " to " + std::to_string(d.hi);
            return false;
        }
        changed |= r.*d.num != v.get<uint32_t>();
        // The range check above has already shown that the value fits, so this narrowing loses
        // nothing.
        r.*d.num = v.get<uint32_t>();
        return true;
    }
    if (d.list) {
        if (!v.is_array()) {
            error = what + " must be a list of texts";
            return false;
        }
        // Items are gathered on the side so that a bad one leaves the stored list as it was. An
        // empty array is valid and clears the list.
        std::vector<std::string> items;
        for (const json& item : v) {
            // An item may not be empty or hold a control character, a space, a comma or a
            // semicolon. So "mail:25" passes, while "a, b" in one item is refused and has to be
            // sent as two.
            if (!item.is_string() || item.get<std::string>().empty() || !Printable(item.get<std::string>(), false) ||
                item.get<std::string>().find_first_of(",; ") != std::string::npos) {
                error = what + " items must be texts without spaces, commas or semicolons";
                return false;
            }
            items.push_back(item.get<std::string>());
        }
        changed |= r.*d.list != items;
        r.*d.list = std::move(items);
        return true;
    }
    if (!v.is_string()) {
        error = what + " must be a text";
        return false;
    }
    const std::string t = v.get<std::string>();
    if (d.len && t.size() > d.len) {
        error = what + " takes at most " + std::to_string(d.len) + " characters";
        return false;
    }
    // Line breaks and tabs are allowed in plain texts, some of which are several lines long, such
    // as the signature and the priority header lines. Passwords and choices may not hold them.
    if (!Printable(t, d.kind == K::Text)) {
        error = what + " holds control characters";
        return false;
    }
    if (d.choices) {
        bool known = false;
        const json field = FieldJson(d);
        // The match is exact and case-sensitive: "errormail" is refused where "ErrorMail" is
        // offered.
        for (const json& c : field["choices"]) known |= c.get<std::string>() == t;
        if (!known) {
            error = what + " must be one of " + std::string(d.choices);
            return false;
        }
    }
    // Or-ed into the caller's flag rather than assigned, and compared before the store. Reversing
    // these two lines would make every save look unchanged and lose the restart report.
    changed |= r.*d.text != t;
    r.*d.text = t;
    return true;
}

// Collects one record's values for a page, keyed by setting name. The same function serves the
// page shown and the version stamp, with reveal as the only difference.
template <class R>
json RecordValues(const std::vector<Def<R>>& defs, const std::string& page, const R& r, bool reveal) {
    json values = json::object();
    for (const auto& d : defs)
        if (page == d.page) values[d.name] = ValueJson(d, r, reveal);
    return values;
}

template <class R>
json PageFields(const std::vector<Def<R>>& defs, const std::string& page) {
    json fields = json::array();
    for (const auto& d : defs)
        if (page == d.page) fields.push_back(FieldJson(d));
    return fields;
}

// Stores the sent values into r one by one and stops at the first that fails, with the earlier
// ones already stored, so r has to be a copy. Settings that are not sent keep their value, which
// lets a client send only what was edited.
template <class R>
bool ApplyValues(const std::vector<Def<R>>& defs, const std::string& page, const json& values, R& r,
                 std::string& error, bool& restart) {
    if (!values.is_object()) {
        error = "values must be an object of setting names";
        return false;
    }
    for (auto it = values.begin(); it != values.end(); ++it) {
        const Def<R>* found = nullptr;
        // The page is matched as well as the name, so a setting of another page can't be changed
        // through this one, where the page's version would not cover it.
        for (const auto& d : defs)
            if (page == d.page && it.key() == d.name) found = &d;
        if (!found) {
            error = "No setting \"" + it.key() + "\" on this page";
            return false;
        }
        // An empty password field leaves the stored password as it is.
        if (found->kind == K::Password && (it.value().is_null() || it.value() == "")) continue;
        bool changed = false;
        if (!SetValue(*found, it.value(), r, error, changed)) return false;
        // Needs both a real change and a row marked for restart. The flag is only ever raised, so
        // it adds up over all the records of a save.
        restart |= changed && found->restart;
    }
    return true;
}

// Which of the records a page edits (root values, connections, mail servers).
bool HasServer(const std::string& page) {
    for (const auto& d : ServerDefs())
        if (page == d.page) return true;
    return false;
}
// These ids are written out rather than read from the table, unlike HasServer. A new page id in
// ConnectionDefs needs adding here too, or its rows are neither shown nor saved.
bool HasConnections(const std::string& page) { return page == "connection" || page == "outmail"; }
bool HasMailServers(const std::string& page) { return page == "inmail"; }

// The part shared by the page shown and its stamp. Server settings go under "values"; connections
// and mail servers go under "records", in stored order. A record's position in that array is the
// index that ApplyRecords, and "remove" on the mail server page, expect back.
json PageValues(const std::string& page, const S& s, bool reveal) {
    json j;
    if (HasServer(page)) j["values"] = RecordValues(ServerDefs(), page, s, reveal);
    if (HasConnections(page)) {
        json recs = json::array();
        for (uint32_t i = 0; i < ConnectionCount(); ++i)
            recs.push_back({{"key", ConnectionKey(i)}, {"values", RecordValues(ConnectionDefs(), page, s.Connections[i], reveal)}});
        j["records"] = recs;
    }
    if (HasMailServers(page)) {
        json recs = json::array();
        for (size_t i = 0; i < s.MailServers.size(); ++i)
            recs.push_back({{"key", MailServerKey(uint32_t(i))},
                            {"values", RecordValues(MailServerDefs(), page, s.MailServers[i], reveal)}});
        j["records"] = recs;
    }
    return j;
}

// A stamp of what the page holds now, secrets included, that tells them
// from nothing.
std::string PageVersion(const std::string& page, const S& s) { return JsonStamp(PageValues(page, s, true)); }

// Applies changes to the records picked by index. The targets point into the caller's container,
// so it must not grow or shrink while they are in use. A record without "values" changes nothing,
// and if an index comes twice the later one is applied on top of the first.
template <class R>
bool ApplyRecords(const std::vector<Def<R>>& defs, const std::string& page, const json& records,
                  std::vector<R*> targets, std::string& error, bool& restart) {
    if (!records.is_array()) {
        error = "records must be a list of {index, values}";
        return false;
    }
    for (const json& rec : records) {
        // The tests run from left to right, so nothing is read before its type is known. Parsed
        // JSON marks whole numbers from 0 up as unsigned, so -1 and 1.5 stop here. A value built
        // in C++ from a signed int also fails, which matters when a body is put together in code.
        if (!rec.is_object() || !rec.contains("index") || !rec["index"].is_number_unsigned() ||
            rec["index"].get<size_t>() >= targets.size()) {
            error = "Each record needs the index of an existing entry (0 to " + std::to_string(targets.size()) + ")";
            return false;
        }
        if (!ApplyValues(defs, page, rec.value("values", json::object()), *targets[rec["index"].get<size_t>()], error,
                         restart))
            return false;
    }
    return true;
}

}  // namespace

// Gives the first 16 bytes of the SHA-256 of the JSON text as 32 hex digits. The json type keeps
// object keys sorted, so equal content gives an equal stamp whatever order it was filled in.
std::string JsonStamp(const json& j) {
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw on them, and stored settings may hold such text.
    const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits and the closing zero that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < 16 && i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The sheet's pages in display order. Being listed here does not make a page editable by this
// code: "users", "mappings" and "lists" have no rows in the three tables.
const std::vector<PageInfo>& SheetPages() {
    static const std::vector<PageInfo> pages = {
        {"users", "Users", "Specify User Mailboxes"},
        {"mappings", "Mappings", "Set External Mail Mappings"},
        {"lists", "Lists", "Set Mailing/Distribution Lists"},
        {"inmail", "In Mail", "Specify External Incoming Mail Server"},
        {"connection", "Connection", "Configure Connection Method"},
        {"outmail", "Out Mail", "Specify External Outgoing Mail Server"},
        {"schedule", "Schedule", "Configure Connection Schedule"},
        {"localmail", "Local Mail", "Configure Local Mail"},
        {"misc", "Misc", "Set Other Settings"},
        {"localservers", "Local Servers", "Configure local Servers"},
        {"admin", "Admin", "Configure Administration Options"},
        {"headers", "Headers", "Message Header Processing"},
        {"logging", "Logging", "Configure Administrative Logging"},
        {"diagnostics", "Diagnostics", "Set up Diagnostics Facilities"},
    };
    return pages;
}

// Finds a page that the tables here can edit, and gives null for an unknown id as well as for a
// listed page without rows. The pointer is to an element of the static list, so it stays valid and
// the caller does not free it.
const PageInfo* FindSettingsPage(const std::string& id) {
    for (const PageInfo& p : SheetPages()) {
        const std::string page = p.id;
        if (page == id && (HasServer(page) || HasConnections(page) || HasMailServers(page))) return &p;
    }
    return nullptr;
}

// Builds what the client needs to draw and later save a page: values, field descriptions and the
// version to send back.
json SettingsPageJson(const PageInfo& page, const S& s) {
    const std::string id = page.id;
    json j = PageValues(id, s, false);
    j["page"] = id;
    j["title"] = page.title;
    j["description"] = page.description;
    // Taken from the real values although those shown above have their passwords blanked, so a
    // change to nothing but a password still makes an open page out of date.
    j["version"] = PageVersion(id, s);
    if (HasServer(id)) j["fields"] = PageFields(ServerDefs(), id);
    if (HasConnections(id)) j["recordFields"] = PageFields(ConnectionDefs(), id);
    if (HasMailServers(id)) {
        j["recordFields"] = PageFields(MailServerDefs(), id);
        // Only mail servers can be added or removed, so this is the only page that is told a
        // limit.
        j["maxRecords"] = MailServerLimit();
    }
    if (id == "localservers") j["restartNotice"] = kRestartNotice;
    return j;
}

// Saves a page completely or not at all. The version is checked against s, all edits go into a
// copy, and s is replaced only once everything has passed. The steps must stay in the order add,
// records, remove, because the indexes in the body refer to the entries as the client read them.
PageSave ApplySettingsPage(const PageInfo& page, const json& body, S& s) {
    PageSave r;
    const std::string id = page.id;
    if (!body.is_object()) {
        r.status = 400;
        r.error = "The body must be a JSON object with version and values";
        return r;
    }
    // A missing version, one that is not a text and an outdated one all get the same answer, so a
    // client can't save without having read the page. The stamp covers this page alone, so a
    // change made on another page does not block the save.
    if (!body.contains("version") || !body["version"].is_string() || body["version"] != PageVersion(id, s)) {
        r.status = 409;
        r.error = kReloadNotice;
        return r;
    }
    S copy = s;
    // Set ahead so that each early return below reports a bad request; only the end of the
    // function changes it to 200.
    r.status = 400;
    // On a page with records only, the server table has no matching rows, so an empty "values"
    // passes and a name inside it is refused as unknown.
    if (body.contains("values") && !ApplyValues(ServerDefs(), id, body["values"], copy, r.error, r.restart))
        return r;
    if (HasMailServers(id)) {
        // New entries are appended first ("add": how many), removed ones go
        // last ("remove": indexes), so record indexes name entries as read.
        const size_t add = body.contains("add") && body["add"].is_number_unsigned() ? body["add"].get<size_t>() : 0;
        if (copy.MailServers.size() + add > MailServerLimit()) {
            r.error = "At most " + std::to_string(MailServerLimit()) + " mail servers";
            return r;
        }
        for (size_t i = 0; i < add; ++i) {
            MailServerConfig m;
            // With two entries present, the new one is called "Mail 3" and gets ServerID 2, its
            // own index. Both are worked out before push_back, while size() is still the old
            // count. It then sits at index 2, so the same body can fill it in through "records".
            m.Name = "Mail " + std::to_string(copy.MailServers.size() + 1);
            m.ServerID = uint32_t(copy.MailServers.size());
            copy.MailServers.push_back(m);
        }
    }
    if (body.contains("records")) {
        bool ok = true;
        if (HasConnections(id)) {
            std::vector<C*> t;
            for (auto& c : copy.Connections) t.push_back(&c);
            ok = ApplyRecords(ConnectionDefs(), id, body["records"], t, r.error, r.restart);
        } else if (HasMailServers(id)) {
            // Collected after the additions and finished with before the removals. A push_back or
            // erase while these pointers are in use could leave them dangling.
            std::vector<M*> t;
            for (auto& m : copy.MailServers) t.push_back(&m);
            ok = ApplyRecords(MailServerDefs(), id, body["records"], t, r.error, r.restart);
        }
        if (!ok) return r;
    }
    if (HasMailServers(id) && body.contains("remove") && body["remove"].is_array()) {
        std::vector<size_t> gone;
        for (const json& g : body["remove"]) {
            // Checked against the list with its additions, so an entry added by the same body can
            // also be removed. A single bad index refuses the whole save.
            if (!g.is_number_unsigned() || g.get<size_t>() >= copy.MailServers.size()) {
                r.error = "remove names an entry that does not exist";
                return r;
            }
            gone.push_back(g.get<size_t>());
        }
        // Sorting through reverse iterators puts the largest index first, so each erase leaves the
        // positions still to come where they were. The unique call drops repeats, which would
        // otherwise remove a neighbour: 1, 3, 1 becomes 3, 1, 1 and then 3, 1.
        std::sort(gone.rbegin(), gone.rend());
        gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
        for (size_t g : gone) copy.MailServers.erase(copy.MailServers.begin() + long(g));
    }
    // The only place where s changes. Every failure returns before this line and leaves the
    // caller's settings as they were.
    s = std::move(copy);
    r.ok = true;
    r.status = 200;
    return r;
}

}  // namespace qelta
