// SettingsKeys - key paths and value limits shared by the settings reader
// and writer (internal to the settings code).
//
// The key names and the text(n) buffer sizes are part of the store's format:
// the wizard and the uninstaller use the same keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelta::settings_keys {

constexpr std::string_view kLogging = "Logging";
constexpr std::string_view kExtensions = "Extensions";
constexpr std::string_view kHeaders = "Headers";
constexpr std::string_view kSchedule = "Schedule";
constexpr std::string_view kAdmin = "Admin";
constexpr std::string_view kDiagnostics = "Diagnostics";
constexpr std::string_view kSecret = "Secret";
constexpr std::string_view kTls = "TLS";

// text(n) sizes: at most n - 1 characters are kept.
constexpr size_t kBasePathSize = 260;
constexpr size_t kUserNameSize = 33;          // DefaultUser, LoginUser, FaxServerName, SingleRoute
constexpr size_t kSocksNameSize = 256;
constexpr size_t kSocksUserSize = 128;
constexpr size_t kDomainsSize = 1000;         // LocalDomains, AcceptDomains
constexpr size_t kDefaultDomainSize = 100;    // DefaultDomain, DefaultSMTPFrom
constexpr size_t kListServerNameSize = 50;
constexpr size_t kLocalIpSize = 500;
constexpr size_t kUnknownRecipientSize = 500;
constexpr size_t kDisplayNameSize = 21;       // connection and mail-server Name
constexpr size_t kRasTextSize = 257;          // UserName, Connection
constexpr size_t kPop3TextSize = 256;         // Pop3Server, Pop3UserId, old SmtpServer
constexpr size_t kSubjectTemplateSize = 11;
constexpr size_t kTipsSize = 20;
constexpr size_t kDaysSize = 28;

// Sub-key of the product root.
std::string SubKey(std::string_view name);
// "Ras" for slot 0, "Ras\Conn<n>" for the others.
std::string ConnectionKey(uint32_t index);
// "MailServer" for index 0, "MailServer\Conn<n>" after.
std::string MailServerKey(uint32_t index);

}  // namespace qelta::settings_keys
