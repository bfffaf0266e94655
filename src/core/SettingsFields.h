// SettingsFields - the plain values of the settings record, one table for
// the reader and the writer (internal to the settings code).
//
// A plain value is read with its member's default and written back as it is,
// so its name, key and member are listed once here and reading and writing
// can never disagree about them. Values with a rule of their own (older
// layouts, fallbacks, passwords, lists, binaries, values the server never
// writes) are handled one by one in SettingsLoad.cpp and SettingsSave.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Settings.h"
#include "core/SettingsKeys.h"

namespace qelta::settings_keys {

// Describes the plain settings as compile-time rows, each tying a key and value name in the store
// to the record member that holds it. A row's kind tells the code walking a table which of two
// member pointers to follow and which check to apply. ReadFields in SettingsLoad.cpp makes that
// walk for reading and passes the member's present content as the default, so a record has to be
// freshly constructed before its pass. The defaults themselves are therefore the member
// initializers in Settings.h, not entries here.
enum class FieldKind {
    Number,  // DWORD
    Port,    // DWORD that must be 1-65535 to be used
    Text,    // REG_SZ; size n keeps at most n - 1 characters, 0 any length
};

// The member pointers are bound to no object, so one constant table serves every instance of
// Record. The three helpers below fill exactly one of the two pointers and leave the other null.
// Names are views, so they must refer to text that outlives the table, as the string literals used
// here do.
template <class Record>
struct Field {
    std::string_view subKey;  // "" : the record's own key
    std::string_view name;
    // Must agree with the pointer that is set: Number and Port rows are followed through number,
    // Text rows through text. A mismatch would apply a null member pointer, which is undefined
    // behaviour.
    FieldKind kind;
    uint32_t Record::*number;
    std::string Record::*text;
    // A buffer size, not a length: 33 keeps 32 characters. Number and Port rows carry 0 here, and
    // the reader does not look at it for them.
    size_t size;
};

// The value is taken over without a range check. A number that needs a limit gets it in a later
// step, as OutgoingMailTrigger does in ReadRoot.
template <class Record>
constexpr Field<Record> Number(std::string_view sub, std::string_view name, uint32_t Record::*m) {
    return {sub, name, FieldKind::Number, m, nullptr, 0};
}

// Differs from Number in its kind alone, which sends the value through Reader::Port. What happens
// to a bad port there depends on the row's name: one ending in "ClientPort" keeps the bad number,
// while SOCKSServerPort and Pop3Port return to their defaults. Renaming a row can therefore change
// its behaviour as well as its place in the store.
template <class Record>
constexpr Field<Record> Port(std::string_view sub, std::string_view name, uint32_t Record::*m) {
    return {sub, name, FieldKind::Port, m, nullptr, 0};
}

// Leaving out size means the text is read at its full length. Where a limit applies, pass one of
// the constants from SettingsKeys.h, because those sizes belong to the store's format.
template <class Record>
constexpr Field<Record> Text(std::string_view sub, std::string_view name, std::string Record::*m,
                             size_t size = 0) {
    return {sub, name, FieldKind::Text, nullptr, m, size};
}

// The key a field lives in, below the record's own key.
inline std::string FieldKey(const std::string& base, std::string_view sub) {
    // The base is returned unchanged for an empty sub, since joining would leave a trailing
    // separator and so a different path. With base "A" and sub "Logging" the result is A\Logging,
    // with a single backslash.
    return sub.empty() ? base : base + "\\" + std::string(sub);
}

using S = ServerSettings;

// To add a plain setting, give ServerSettings a member with its default and add a row here; the
// table's length is deduced by ReadFields, so there is no count to update. Row order does not
// affect reading, as each row sets a different member. Some results are provisional: ReadRoot may
// overwrite the allowed addresses from an older value and caps OutgoingMailTrigger, and
// ApplyDomainFallbacks fills LocalDomains and DefaultDomain when they are still empty.
inline constexpr Field<S> kServerFields[] = {
    Text<S>("", "BasePath", &S::BasePath, kBasePathSize),
    Text<S>("", "DefaultUser", &S::DefaultUser, kUserNameSize),
    Port<S>("", "Pop3ClientPort", &S::Pop3ClientPort),
    Port<S>("", "SmtpClientPort", &S::SmtpClientPort),
    Port<S>("", "PasswordClientPort", &S::PasswordClientPort),
    Port<S>("", "FingerClientPort", &S::FingerClientPort),
    Port<S>("", "AdminClientPort", &S::AdminClientPort),
    Port<S>("", "LdapClientPort", &S::LdapClientPort),
    Number<S>("", "AllowMenuDial", &S::AllowMenuDial),
    Number<S>("", "AllowMenuShutdown", &S::AllowMenuShutdown),
    Number<S>("", "Pop3AllowedIpAddress", &S::Pop3AllowedIpAddress),
    Number<S>("", "SmtpAllowedIpAddress", &S::SmtpAllowedIpAddress),
    Number<S>("", "PasswordAllowedIpAddress", &S::PasswordAllowedIpAddress),
    Number<S>("", "FingerAllowedIpAddress", &S::FingerAllowedIpAddress),
    Number<S>("", "AdminAllowedIpAddress", &S::AdminAllowedIpAddress),
    Number<S>("", "LdapAllowedIpAddress", &S::LdapAllowedIpAddress),
    Number<S>("", "SameAllowedIpAddress", &S::SameAllowedIpAddress),
    Number<S>("", "EnablePop3Server", &S::EnablePop3Server),
    Number<S>("", "EnableSmtpServer", &S::EnableSmtpServer),
    Number<S>("", "EnablePasswordServer", &S::EnablePasswordServer),
    Number<S>("", "EnableFingerServer", &S::EnableFingerServer),
    Number<S>("", "EnableAdminServer", &S::EnableAdminServer),
    Number<S>("", "EnableLdapServer", &S::EnableLdapServer),
    Port<S>("", "ConsoleClientPort", &S::ConsoleClientPort),
    Number<S>("", "EnableConsoleServer", &S::EnableConsoleServer),
    Number<S>("", "ConsoleAllowedIpAddress", &S::ConsoleAllowedIpAddress),
    Number<S>("", "ConsolePlainHttp", &S::ConsolePlainHttp),
    Number<S>("", "ConsoleIdleMinutes", &S::ConsoleIdleMinutes),
    Number<S>("", "ConsoleLeaseSeconds", &S::ConsoleLeaseSeconds),
    Number<S>("", "LdapAcceptVersion3", &S::LdapAcceptVersion3),
    Number<S>("", "AdminAlerts", &S::AdminAlerts),
    Text<S>("", "LoginUser", &S::LoginUser, kUserNameSize),
    Number<S>("", "LocalRoute", &S::LocalRoute),
    Number<S>("", "RelayMode", &S::RelayMode),
    Text<S>("", "SOCKSServerName", &S::SOCKSServerName, kSocksNameSize),
    Port<S>("", "SOCKSServerPort", &S::SOCKSServerPort),
    Text<S>("", "SOCKSServerUserId", &S::SOCKSServerUserId, kSocksUserSize),
    Number<S>("", "GenerateConnectErrors", &S::GenerateConnectErrors),
    Number<S>("", "ConnectRetryTime", &S::ConnectRetryTime),
    Number<S>("", "ServerSocketTimeout", &S::ServerSocketTimeout),
    Number<S>("", "ClientSocketTimeout", &S::ClientSocketTimeout),
    Number<S>("", "SmtpMaxRecipients", &S::SmtpMaxRecipients),
    Number<S>("", "MaxSessions", &S::MaxSessions),
    Number<S>("", "MaxSessionsPerAddress", &S::MaxSessionsPerAddress),
    Number<S>("", "RecheckOutgoingMail", &S::RecheckOutgoingMail),
    Number<S>("", "OutgoingMailTrigger", &S::OutgoingMailTrigger),
    Text<S>("", "LocalDomains", &S::LocalDomains, kDomainsSize),
    Text<S>("", "DefaultDomain", &S::DefaultDomain, kDefaultDomainSize),
    Text<S>("", "ListServerName", &S::ListServerName, kListServerNameSize),
    Text<S>("", "FaxServerName", &S::FaxServerName, kUserNameSize),
    Text<S>("", "StandardSig", &S::StandardSig),
    Number<S>("", "StatusX", &S::StatusX),
    Number<S>("", "StatusY", &S::StatusY),
    Number<S>("", "StatusOnTop", &S::StatusOnTop),
    Number<S>("", "StatusMode", &S::StatusMode),

    Number<S>(kLogging, "KeepSummaryLogs", &S::KeepSummaryLogs),
    Number<S>(kLogging, "HTMLLogs", &S::HTMLLogs),
    Number<S>(kLogging, "Monitoring", &S::Monitoring),
    Text<S>(kLogging, "MonitoringTarget", &S::MonitoringTarget),

    Text<S>(kExtensions, "PostConnect", &S::PostConnect),
    Text<S>(kExtensions, "PreDisconnect", &S::PreDisconnect),
    Text<S>(kExtensions, "InternetSend", &S::InternetSend),
    Text<S>(kExtensions, "InternetReceive", &S::InternetReceive),
    Text<S>(kExtensions, "LocalSend", &S::LocalSend),

    Text<S>(kHeaders, "Priority", &S::Priority),
    Number<S>(kHeaders, "UsePriority", &S::UsePriority),
    Text<S>(kHeaders, "Delivery", &S::Delivery),
    Text<S>(kHeaders, "Transmit", &S::Transmit),
    Number<S>(kHeaders, "OnlyLocalDeliveryReceipts", &S::OnlyLocalDeliveryReceipts),

    Number<S>(kSchedule, "CheckIncoming", &S::CheckIncoming),
    Number<S>(kSchedule, "CheckOutgoing", &S::CheckOutgoing),
    Number<S>(kSchedule, "StartTime", &S::StartTime),
    Number<S>(kSchedule, "StopTime", &S::StopTime),

    Number<S>(kAdmin, "UnknownIsRemote", &S::UnknownIsRemote),
    Text<S>(kAdmin, "UnknownErrorsTo", &S::UnknownErrorsTo),
    Number<S>(kAdmin, "Bounce", &S::Bounce),
    Number<S>(kAdmin, "RequireAPOP", &S::RequireAPOP),

    Number<S>(kDiagnostics, "KeepFiles", &S::KeepFiles),
    Number<S>(kDiagnostics, "LogSmtpServer", &S::LogSmtpServer),
    Number<S>(kDiagnostics, "LogSmtpClient", &S::LogSmtpClient),
    Number<S>(kDiagnostics, "LogPop3Server", &S::LogPop3Server),
    Number<S>(kDiagnostics, "LogPop3Client", &S::LogPop3Client),
    Number<S>(kDiagnostics, "LogLdapServer", &S::LogLdapServer),
    Number<S>(kDiagnostics, "LogLevel", &S::LogLevel),
    Number<S>(kDiagnostics, "MaxMainLogSize", &S::MaxMainLogSize),
    Number<S>(kDiagnostics, "AutoResponderTimeout", &S::AutoResponderTimeout),
    Number<S>(kDiagnostics, "MaxConnectLogSize", &S::MaxConnectLogSize),

    Number<S>(kSecret, "QueryDownloadDelay", &S::QueryDownloadDelay),
    Number<S>(kSecret, "HoldObsoleteUIDLs", &S::HoldObsoleteUIDLs),
    Number<S>(kSecret, "PostConnectDelay", &S::PostConnectDelay),
    Number<S>(kSecret, "ConnectionRetryCount", &S::ConnectionRetryCount),
    Number<S>(kSecret, "MaxQueueDays", &S::MaxQueueDays),
    Number<S>(kSecret, "ForwardRetryDelay", &S::ForwardRetryDelay),
    Number<S>(kSecret, "SequentialISPConnection", &S::SequentialISPConnection),
    Text<S>(kSecret, "RefuseSMTPConnections", &S::RefuseSMTPConnections),

    Text<S>(kTls, "TlsCertificateFile", &S::TlsCertificateFile, kBasePathSize),
    Text<S>(kTls, "TlsKeyFile", &S::TlsKeyFile, kBasePathSize),
    Text<S>(kTls, "TlsCAFile", &S::TlsCAFile, kBasePathSize),
    Text<S>(kTls, "TlsCiphers", &S::TlsCiphers, kBasePathSize),
    Number<S>(kTls, "Pop3RequireTLS", &S::Pop3RequireTLS),
    Number<S>(kTls, "SmtpRequireTLS", &S::SmtpRequireTLS),
};

using M = MailServerConfig;

// The pass runs once for each mail server kept, with that server's key as base, so the empty
// sub-keys place these values directly in it. Pop3Server is absent because it is read first to
// decide whether the entry counts at all. Name, ServerID, UseConnections and AcceptDomains are
// absent because their defaults depend on the key's index or on other entries, which a member
// initializer cannot express. Pop3Password is absent because it has to be unscrambled.
inline constexpr Field<M> kMailServerFields[] = {
    Text<M>("", "Pop3UserId", &M::Pop3UserId, kPop3TextSize),
    Port<M>("", "Pop3Port", &M::Pop3Port),
    Number<M>("", "MaxDownloadSize", &M::MaxDownloadSize),
    Number<M>("", "LeaveMailOnServer", &M::LeaveMailOnServer),
    Number<M>("", "RoutingMethod", &M::RoutingMethod),
    Text<M>("", "SingleRoute", &M::SingleRoute, kUserNameSize),
    Text<M>("", "RoutingFields", &M::RoutingFields),
    Text<M>("", "SubjectTemplate", &M::SubjectTemplate, kSubjectTemplateSize),
    Number<M>("", "UseDemonExtensions", &M::UseDemonExtensions),
    Number<M>("", "UseReceivedFields", &M::UseReceivedFields),
    Number<M>("", "RemoveDuplicates", &M::RemoveDuplicates),
    Number<M>("", "Enable", &M::Enable),
    Number<M>("", "Pop3Security", &M::Pop3Security),
    Number<M>("", "Pop3TlsNoVerify", &M::Pop3TlsNoVerify),
};

}  // namespace qelta::settings_keys
