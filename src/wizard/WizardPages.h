// WizardPages - the six pages as prompts, with their Back and Next order.
//
//   Select Your ISP -> Define your ISP (incoming, then outgoing) for Other,
//                   -> Hosted ISP or Non-Hosted ISP for a preset
//                   -> Usage Details -> finish
// Back returns along the same path. Each page reads and changes only the
// WizardState; nothing is written here. After the servers (the custom
// pages) or the account (a preset) come each server's security mode and
// port and the SMTP login.
#pragma once

#include <string>
#include <vector>

#include "wizard/Prompter.h"
#include "wizard/WizardModel.h"

namespace qelta {

struct DialUpInfo {
    std::string phoneBookPath;
    std::vector<std::string> entries;   // empty: dial-up is not installed
};

// true when the user reached the end; false at the end of input.
bool RunWizardPages(Prompter& p, WizardState& w, const DialUpInfo& dial);

// The entry the dial-up list selects: the configured one (ISP unchanged),
// else the first named by the preset, else the first.
std::string DefaultDialEntry(const WizardState& w, const std::vector<std::string>& entries);

}  // namespace qelta
