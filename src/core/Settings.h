// Settings - the server's configuration record and its registry store.
//
// Every registry value of the product key is a member named after the value.
// The record is read at start-up and on a reload (LoadSettings); a change is
// written back as the values that changed (SaveSettings, one registry
// transaction, so hand edits of other values survive) and shared with the worker threads
// as an immutable snapshot (GetSettings / PublishSettings). A writer holds
// ConfigLock, copies the snapshot, changes the copy, saves it, then publishes.
// Passwords are clear text in memory and scrambled in the store.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace qelta {

// One connection slot: key "Ras" for index 0, "Ras\Conn<n>" for 1-9.
struct ConnectionConfig {
    std::string Name;                 // text(21), default "Conn <index+1>"
    uint32_t Primary = 0;             // default 1 for slot 0, 0 for the others
    uint32_t Use = 0;                 // 1 dial-up, 0 LAN
    std::string UserName;             // text(257)
    std::string Password;             // clear text here, scrambled in the store
    std::string Connection;           // text(257), phone-book entry name
    uint32_t Retries = 1;
    uint32_t Timeout = 2;             // minutes
    uint32_t RetryInterval = 0;       // minutes
    uint32_t AutoRasConnect = 0;
    uint32_t AutoConnectPeriod = 0;   // 5 when read with AutoRasConnect set
    std::string AutoRasConnections;
    uint32_t UseSOCKSServer = 0;
    std::vector<std::string> SMTPServers;   // "host" or "host:port"
    std::vector<std::string> DomainFilters;
    // Toward the provider's SMTP servers: SmtpSecurity 0 plain, 1 STARTTLS,
    // 2 TLS from the first byte (port 465). With SmtpAuthUser set the client
    // logs in with AUTH PLAIN or LOGIN, never over a connection without TLS
    // unless SmtpAuthWithoutTLS says so. SmtpTlsNoVerify takes the server's
    // certificate unchecked (a warning is logged at every connect).
    uint32_t SmtpSecurity = 0;
    std::string SmtpAuthUser;         // text(257)
    std::string SmtpAuthPassword;     // clear text here, scrambled in the store
    uint32_t SmtpAuthWithoutTLS = 0;
    uint32_t SmtpTlsNoVerify = 0;
    // Connections to the provider's SMTP server that send the queue side by
    // side (1-8; most providers limit how many one customer may open).
    uint32_t SmtpConnections = 1;

    // Run-time state (use count, redial times, selection) is not part of the
    // stored record: use ConnectionUseCount() and the connection manager's
    // own table.
};

// One incoming mail source: key "MailServer" for index 0, "MailServer\Conn<n>" after.
struct MailServerConfig {
    std::string Pop3Server;           // text(256): host, "*<seconds>" or "\<path>"
    std::string Name;                 // text(21), default "Mail <index+1>"
    std::string Pop3UserId;           // text(256)
    std::string Pop3Password;         // clear text here, scrambled in the store
    uint32_t Pop3Port = 110;
    uint32_t MaxDownloadSize = 0;     // KB, 0 no limit
    uint32_t LeaveMailOnServer = 0;   // days, 0 delete
    uint32_t RoutingMethod = 1;
    std::string SingleRoute;          // text(33)
    std::string RoutingFields;
    std::string SubjectTemplate = "{*}";  // text(11)
    uint32_t UseDemonExtensions = 0;
    uint32_t UseReceivedFields = 1;
    uint32_t ServerID = 0;            // default: the index of the key it was read from
    uint32_t RemoveDuplicates = 1;
    uint32_t Enable = 1;
    uint32_t UseConnections = 1;      // bit n: collected over connection n
    std::string AcceptDomains;        // text(1000)
    // Pop3Security 0 plain, 1 STLS after the greeting, 2 TLS from the first
    // byte (port 995). Pop3TlsNoVerify: see SmtpTlsNoVerify.
    uint32_t Pop3Security = 0;
    uint32_t Pop3TlsNoVerify = 0;
};

struct ServerSettings {
    // Root key.
    std::string BasePath = ".";
    std::string DefaultUser = "postmaster";
    uint32_t Pop3ClientPort = 110;
    uint32_t SmtpClientPort = 25;
    uint32_t PasswordClientPort = 106;
    uint32_t FingerClientPort = 79;
    uint32_t AdminClientPort = 5106;
    uint32_t LdapClientPort = 389;
    uint32_t AllowMenuDial = 0;
    uint32_t AllowMenuShutdown = 1;
    uint32_t Pop3AllowedIpAddress = 0;
    uint32_t SmtpAllowedIpAddress = 0;
    uint32_t PasswordAllowedIpAddress = 0;
    uint32_t FingerAllowedIpAddress = 0;
    uint32_t AdminAllowedIpAddress = 0;
    uint32_t LdapAllowedIpAddress = 0;
    uint32_t SameAllowedIpAddress = 1;
    uint32_t EnablePop3Server = 1;
    uint32_t EnableSmtpServer = 1;
    uint32_t EnablePasswordServer = 1;
    uint32_t EnableFingerServer = 1;
    uint32_t EnableAdminServer = 1;
    uint32_t EnableLdapServer = 1;
    // The web console, a seventh local server: port, switch and interface
    // as the six have. Plain HTTP is served only to loopback callers unless
    // ConsolePlainHttp is 1 (HTTPS with the "TLS" certificate otherwise);
    // a console session ends after ConsoleIdleMinutes without a request.
    uint32_t ConsoleClientPort = 5107;
    uint32_t EnableConsoleServer = 1;
    uint32_t ConsoleAllowedIpAddress = 0;
    uint32_t ConsolePlainHttp = 0;
    uint32_t ConsoleIdleMinutes = 30;
    // The properties hold ConfigLock for a console session as a lease that
    // runs out after this many seconds without renewal.
    uint32_t ConsoleLeaseSeconds = 300;
    // Answers LDAP version 3 binds as version 2 ones (most address books
    // speak only version 3); off by default.
    uint32_t LdapAcceptVersion3 = 0;
    uint32_t AdminAlerts = 1;
    std::string LoginUser = "Postmaster";
    std::string LoginPassword;        // clear text here, scrambled in the store
    uint32_t LocalRoute = 1;
    uint32_t RelayMode = 1;
    std::string SOCKSServerName;      // text(256)
    uint32_t SOCKSServerPort = 1080;
    std::string SOCKSServerUserId;    // text(128)
    uint32_t GenerateConnectErrors = 1;
    uint32_t ConnectRetryTime = 0;
    uint32_t ServerSocketTimeout = 300;
    uint32_t ClientSocketTimeout = 300;
    // Recipients one SMTP message may name (RFC 5321 asks for at least 100).
    uint32_t SmtpMaxRecipients = 1000;
    // Sessions each local server runs at once, in all and per caller address.
    // 0: no cap.
    uint32_t MaxSessions = 500;
    uint32_t MaxSessionsPerAddress = 100;
    uint32_t RecheckOutgoingMail = 0;
    uint32_t OutgoingMailTrigger = 1; // read as at most 99
    std::string LocalDomains;         // text(1000); falls back to AcceptDomains / host name
    std::string DefaultDomain;        // text(100); falls back likewise
    std::string DefaultSMTPFrom;      // text(100); never written
    std::string ListServerName = "ListServer";
    std::string FaxServerName;        // text(33)
    std::string LocalIPAddress;       // text(500); dotted IPv4 or empty; never written
    // text(500); an IPv4 or IPv6 address all six servers bind to instead of
    // their AllowedIpAddress values (which hold IPv4 only); never written.
    // Empty with those values 0: every interface, IPv6 and IPv4.
    std::string ListenAddress;
    // Networks whose callers count as local for RelayMode 1, besides loopback
    // and the subnets of the machine's interfaces: "a.b.c.d/n" entries, and
    // "!a.b.c.d/n" to keep a network outside. Stored ";"-separated.
    std::vector<std::string> LocalNetworks;
    std::string StandardSig;
    std::array<uint8_t, 20> Tips{};
    uint32_t StatusX = 0;
    uint32_t StatusY = 0;
    uint32_t StatusOnTop = 0;
    uint32_t StatusMode = 0;
    std::vector<uint8_t> QueueSummary;   // 16 bytes when set; empty = none
    std::vector<uint8_t> QueueBrowser;   // 40 bytes when set
    std::vector<uint8_t> MessageViewer;  // 8 bytes when set

    // "Logging"
    uint32_t CreateSummaryLogs = 1;
    uint32_t KeepSummaryLogs = 0;
    uint32_t HTMLLogs = 0;
    uint32_t Monitoring = 0x10101;
    std::string MonitoringTarget;

    // "Extensions"
    std::string PostConnect;
    std::string PreDisconnect;
    std::string InternetSend;
    std::string InternetReceive;
    std::string LocalSend;

    // "Headers"
    std::string Priority = "Priority:Urgent\r\nX-Priority:Highest";
    uint32_t UsePriority = 0;
    std::string Delivery = "Return-Receipt-To";
    std::string Transmit = "Return-Receipt-To";
    uint32_t OnlyLocalDeliveryReceipts = 1;

    // "Schedule"
    uint32_t Mode = 0;                // 0 manual, 1 simple, 2 complex
    uint32_t CheckIncoming = 60;
    uint32_t CheckOutgoing = 30;
    std::array<uint32_t, 7> Days{};   // binary(28), Sunday first
    uint32_t StartTime = 8;
    uint32_t StopTime = 18;

    // "Admin"
    uint32_t UnknownIsRemote = 0;
    std::string UnknownIncomingRecipient = "ErrorMail";  // "ErrorMail" or "NormalMail"
    std::string UnknownErrorsTo;
    uint32_t Bounce = 0;
    uint32_t RequireAPOP = 0;
    // Password of the administrator a server without users starts with;
    // clear text here, scrambled in the store like LoginPassword.
    std::string InitialAdminPassword = "trove";

    // "Diagnostics"
    uint32_t KeepFiles = 0;
    uint32_t LogSmtpServer = 0;
    uint32_t LogSmtpClient = 0;
    uint32_t LogPop3Server = 0;
    uint32_t LogPop3Client = 0;
    uint32_t LogLdapServer = 0;
    uint32_t LogLevel = 0;
    uint32_t MaxMainLogSize = 102400;
    uint32_t MaxConnectLogSize = 102400;
    // Seconds an external autoresponder may run before its group is killed.
    uint32_t AutoResponderTimeout = 60;

    // "Secret"
    uint32_t QueryDownloadDelay = 14;
    uint32_t HoldObsoleteUIDLs = 3;
    uint32_t PostConnectDelay = 200;
    uint32_t ConnectionRetryCount = 5;
    // Days a message refused only for now (4xx) is retried before it is
    // reported as undeliverable; 0 retries for ever.
    uint32_t MaxQueueDays = 5;
    // Seconds held SMTP forwarding files wait before they are tried again.
    uint32_t ForwardRetryDelay = 60;
    uint32_t SequentialISPConnection = 0;
    uint32_t FastestConnection = 0;   // never written
    std::string RefuseSMTPConnections;  // ";"-separated; empty refuses nobody
    std::string HostNameOverride;     // never written; default the host name

    // "TLS": the local servers offer STLS/STARTTLS only when a certificate
    // and its key are named (PEM files); the Require values refuse logins
    // (POP3) and mail transactions (SMTP) before TLS. TlsCAFile is trusted
    // by the clients besides the system's store.
    std::string TlsCertificateFile;
    std::string TlsKeyFile;
    std::string TlsCAFile;
    // OpenSSL cipher list for TLS 1.2, servers and clients alike; empty
    // means ECDHE key exchange with AEAD ciphers only (TLS 1.3 is always on).
    std::string TlsCiphers;
    uint32_t Pop3RequireTLS = 0;
    uint32_t SmtpRequireTLS = 0;

    std::array<ConnectionConfig, 10> Connections;
    std::vector<MailServerConfig> MailServers;   // at most MailServerLimit(), key order
};

constexpr uint32_t ConnectionCount() { return 10; }
constexpr uint32_t MailServerLimit() { return 1000; }

// Number of mail servers whose UseConnections includes connection `index`;
// a connection with count 0 is "not in use".
uint32_t ConnectionUseCount(const ServerSettings& s, uint32_t index);

// A record holding what an empty registry yields (ten connections, one mail
// server, host-name domains).
ServerSettings DefaultSettings();

// From the current profile's store. Always fills `out` (defaults for what is
// missing); false only when the store file exists but cannot be read.
bool LoadSettings(ServerSettings& out);
// The values of s that differ from the published snapshot, written into the
// file as it is now (one transaction under the file's lock), so values an
// administrator edited by hand meanwhile are kept. False (last error set)
// when not written.
bool SaveSettings(const ServerSettings& s);
// The same from an explicit baseline: only what differs between before and
// after is written, removed values and keys are deleted.
bool SaveSettingsChanges(Registry& store, const ServerSettings& before, const ServerSettings& after);
// The tree form: the difference of two written records applied to file.
void ApplySettingsChanges(const RegistryTree& before, const RegistryTree& after, RegistryTree& file);

// The same against an explicit store or tree (tests, the wizard); these
// write the whole record.
bool LoadSettings(const Registry& store, ServerSettings& out);
bool SaveSettings(Registry& store, const ServerSettings& s);
void ReadSettings(const RegistryTree& tree, ServerSettings& out);
void WriteSettings(const ServerSettings& s, RegistryTree& tree);

// Current snapshot; never null (defaults until something is published).
std::shared_ptr<const ServerSettings> GetSettings();
void PublishSettings(std::shared_ptr<const ServerSettings> s);
// Changes with every publication. Taking a snapshot means a locked load and
// a shared count; code that looks at settings for every line keeps its own
// and takes a new one only when this number moved.
uint64_t SettingsGeneration();

// Selects the key "Software\Hollin\<name>" ("" = the default "QELTA").
// Refused (false, root unchanged) unless 1-50 printable characters without
// "/" or "\" and not beginning with ".". Called at start-up only.
bool SetRegistryProfile(std::string_view profileName);
std::string RegistryProfile();   // "QELTA" or the selected profile
std::string RegistryRootKey();   // "HKEY_LOCAL_MACHINE\\Software\\Hollin\\QELTA"

// The file store in use: DefaultRegistryPath() unless SetRegistryPath chose
// another ("" returns to the default). Set at start-up or in tests only.
Registry& ProfileRegistry();
void SetRegistryPath(const std::string& path);

// Where the reader's notes on values it replaced go (a port out of range, an
// address that is not one): the server logs them, the small programs print
// them. Without a sink they are dropped.
using SettingsNoteSink = void (*)(const char* text);
void SetSettingsNoteSink(SettingsNoteSink sink);
void SettingsNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The machine's host name (gethostname), used for the domain fallbacks.
std::string LocalHostName();

}  // namespace qelta
