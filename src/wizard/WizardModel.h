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

    // The pages' fields (seeded from the configuration).
    int selected = kNoIsp;
    std::string customName;
    std::string pop3Server;
    std::string smtpServer;
    std::string account;
    std::string pop3Password;
    bool dialUp = false;
    std::string dialEntry;
    std::string dialUser;
    std::string dialPassword;
    std::string addresses;        // the typed entries, any separators
    UsageModel usage = UsageModel::DontSet;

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
