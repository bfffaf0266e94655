// WizardModel - what the wizard reads, what the user chose, what it writes.
//
// No terminal here: the pages fill a WizardState, ApplyWizard turns it into
// changes of the configuration record, so the rules (which values change
// only with a new ISP, how typed domains merge with the preset's patterns,
// when DefaultDomain and LocalDomains are set) can be tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings.h"
#include "platform/Registry.h"
#include "wizard/IspPresets.h"

namespace qelta {

enum class UsageModel { DontSet, BusinessLow, BusinessHigh, Personal };

inline constexpr int kNoIsp = -1;
inline constexpr int kCustomIsp = -2;   // "Other"

inline constexpr size_t kTextFieldMax = 255;

// Pop3Security and SmtpSecurity: the same three modes for both.
inline constexpr uint32_t kSecurityNone = 0;
inline constexpr uint32_t kSecurityStartTls = 1;   // STLS / STARTTLS
inline constexpr uint32_t kSecurityTls = 2;        // TLS from the first byte

inline constexpr uint32_t kPop3PlainPort = 110;
inline constexpr uint32_t kPop3TlsPort = 995;
inline constexpr uint32_t kSmtpPlainPort = 25;
inline constexpr uint32_t kSmtpSubmissionPort = 587;
// MaxDownloadSize written for a newly chosen ISP.
inline constexpr uint32_t kNewIspMaxDownloadKb = 1000;
inline constexpr uint32_t kSmtpTlsPort = 465;
inline constexpr size_t kAddressesMax = 999;

struct WizardState {
    // Read at start.
    int recognised = kNoIsp;      // a preset index, kCustomIsp, or kNoIsp
    std::string storedName;       // MailServer Name of a configured ISP
    std::string acceptDomains;    // existing AcceptDomains
    std::string storedDefaultDomain;
    std::string storedLocalDomains;
    bool hasDefaultDomain = false;
    bool hasLocalDomains = false;
    std::string storedBasePath;   // "" when the value is not stored
    uint32_t storedLeaveDays = 0; // LeaveMailOnServer of the configured ISP
    uint32_t storedMaxKb = 0;     // MaxDownloadSize of the configured ISP

    // The pages' fields (seeded from the configuration).
    int selected = kNoIsp;
    std::string customName;
    std::string pop3Server;
    uint32_t pop3Security = kSecurityNone;
    uint32_t pop3Port = kPop3PlainPort;
    std::string smtpServer;       // the host; its port is smtpPort
    uint32_t smtpSecurity = kSecurityNone;
    uint32_t smtpPort = kSmtpPlainPort;
    std::string smtpAuthUser;     // "" logs on to no one
    std::string smtpAuthPassword;
    std::string account;
    std::string pop3Password;
    bool dialUp = false;
    std::string dialEntry;
    std::string dialUser;
    std::string dialPassword;
    std::string addresses;        // the typed entries, any separators
    UsageModel usage = UsageModel::DontSet;
    // Days mail stays on the provider and the largest download (KB), when
    // typed; otherwise the ISP's (a new one's preset values, or as stored).
    bool leaveChosen = false;
    uint32_t leaveDays = 0;
    uint32_t maxKb = 0;
    // The extra CA file the clients trust (TlsCAFile), and certificates the
    // administrator chose to trust, written to that file at the end.
    std::string caFile;
    std::string trustPem;

    // Beyond the pages.
    std::string basePath;
    std::string adminPassword;    // "" leaves InitialAdminPassword as it is
};

// Every run of ";", ",", blanks, CR and LF separates two entries.
std::vector<std::string> SplitEntries(std::string_view text);
// A preset's list: ";" only (entry names hold blanks).
std::vector<std::string> SplitPresetList(std::string_view text);
std::string JoinEntries(const std::vector<std::string>& entries, std::string_view sep);

// The configuration the wizard starts from.
WizardState ReadWizardState(const RegistryTree& tree);

// A "host" or "host:port" entry split; a port that is not 1-65535 stays
// part of the host, as the SMTP client reads it.
void SplitHostPort(const std::string& entry, std::string& host, uint32_t& port, uint32_t defaultPort);
// The SMTPServers entry: the host alone for port 25.
std::string SmtpEntry(const std::string& host, uint32_t port);

// The port a port question offers once the security mode is chosen: the
// mode's standard one when the ISP changed or the current port is the
// other mode's standard, else the current (a port of the user's own).
uint32_t OfferedPop3Port(const WizardState& w);
uint32_t OfferedSmtpPort(const WizardState& w, uint32_t current);

// The days on the provider and the download limit the wizard offers: the
// preset's (and 1000 KB) for a new ISP, the stored ones for the same ISP.
void OfferedLeaveOnServer(const WizardState& w, uint32_t& days, uint32_t& kb);
// "days" or "days,KB" (a blank may stand for the comma); false otherwise.
bool ParseLeaveOnServer(const std::string& text, uint32_t& days, uint32_t& kb);

// Where certificates the administrator trusts in the wizard are kept:
// "provider-ca.pem" beside the registry file.
std::string TrustedCertificatesPath(const std::string& registryPath);

// The ISP record the choice stands for (the custom one from the fields).
IspPreset ChosenIsp(const WizardState& w);
// True unless the chosen ISP is the one recognised at start.
bool IspChanged(const WizardState& w);

// Each pattern with the account in place of "%s".
std::vector<std::string> ExpandPatterns(const IspPreset& isp, const std::string& account);
// The entries of list that are not among produced (compared without case).
std::vector<std::string> EntriesNotProduced(std::string_view list,
                                            const std::vector<std::string>& produced);
// The entries of typed not produced, then every produced one, ";"-joined.
std::string MergeDomains(std::string_view typed, const std::vector<std::string>& produced);

// The registered-domains field of an account page: the stored entries the
// preset's patterns do not make, one a line.
std::string OwnDomainsText(const WizardState& w);

// Applies the finished wizard to s (read from the same tree, so the facts
// of what is stored are w's).
void ApplyWizard(const WizardState& w, ServerSettings& s);

// Registry facts ReadWizardState takes from the raw tree (a value stored
// or not), refreshed at the moment of writing.
void RefreshStoredFacts(const RegistryTree& tree, WizardState& w);

}  // namespace qelta
