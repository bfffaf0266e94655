// WizardPages - one function per page; each returns where to go next.
#include "wizard/WizardPages.h"

#include <strings.h>

#include <cstdlib>
#include <string>

#include "wizard/CertificateCheck.h"
#include "wizard/WizardTexts.h"

namespace qelta {

namespace {

using namespace wizard_texts;

// Asks the wizard's questions page by page and puts the answers into a WizardState; nothing is
// written to the configuration here. RunWizardPages is the loop: it calls the function of the
// current page, and the Page that function returns comes next, until Finished or Ended. Inside a
// page each question returns an Answer, and the first one that is not Value skips the remaining
// questions and decides between going back and ending. Answers land in the state at once, so a
// page left with Back offers many of them again as defaults. The order of questions matters,
// because later defaults and checks, such as ports and certificates, are worked out from earlier
// answers.
enum class Page { ChooseIsp, CustomIncoming, CustomOutgoing, Account, Usage, Finished, Ended };

// A field of at most max characters; required refuses an empty value.
Answer AskField(Prompter& p, const std::string& label, const std::string& def, std::string& value,
                size_t max, bool required = false) {
    for (;;) {
        const Answer a = p.Ask(label, def, value);
        // Back and End leave at once, so the length and required tests apply to real answers only.
        if (a != Answer::Value) return a;
        if (value.size() > max) {
            p.Beep();
            p.Say(kTooLong, static_cast<unsigned>(max));
        } else if (required && value.empty()) {
            p.Beep();
            p.Say("%s", kRequired);
        } else {
            return a;
        }
    }
}

// Checks the length and nothing else: an empty password is accepted here, while SmtpPassword
// refuses one.
Answer AskSecretField(Prompter& p, const std::string& label, const std::string& current,
                      std::string& value) {
    for (;;) {
        const Answer a = p.AskSecret(label, !current.empty(), current, value);
        if (a != Answer::Value) return a;
        if (value.size() <= kTextFieldMax) return a;
        p.Beep();
        p.Say(kTooLong, static_cast<unsigned>(kTextFieldMax));
    }
}

// A list field: the stored entries one a line, Enter keeps them, "-" clears.
Answer AskList(Prompter& p, const std::string& label, const std::string& current, std::string& value) {
    const std::vector<std::string> entries = SplitEntries(current);
    p.Say("%s", kListHint);
    if (!entries.empty()) {
        p.Say("%s", kCurrentEntries);
        for (const std::string& e : entries) p.Say("    %s\n", e.c_str());
    }
    // Entries were split at blanks and so hold none; joining them with blanks gives a one-line
    // default that splits into the same list again.
    const std::string shown = JoinEntries(entries, " ");
    for (;;) {
        const Answer a = p.Ask(label, shown, value);
        if (a != Answer::Value) return a;
        // Enter keeps the shown list, so emptying it needs an answer of its own. The text is
        // otherwise stored as typed and is split where it is used.
        if (value == "-") value.clear();
        if (value.size() <= kAddressesMax) return a;
        p.Beep();
        p.Say(kTooLong, static_cast<unsigned>(kAddressesMax));
    }
}

// value is written only after a reply is understood. def is a copy, so a caller may pass the same
// variable for both, as DialUpFields does with w.dialUp.
Answer AskYesNo(Prompter& p, const std::string& label, bool def, bool& value) {
    for (;;) {
        std::string reply;
        const Answer a = p.Ask(label, def ? "yes" : "no", reply);
        if (a != Answer::Value) return a;
        if (strcasecmp(reply.c_str(), "yes") == 0 || strcasecmp(reply.c_str(), "y") == 0) {
            value = true;
            return a;
        }
        if (strcasecmp(reply.c_str(), "no") == 0 || strcasecmp(reply.c_str(), "n") == 0) {
            value = false;
            return a;
        }
        p.Say("%s", kYesNo);
    }
}

// 0, 1 or 2, or the mode's name; the shown default is the number.
Answer AskSecurity(Prompter& p, const char* label, const char* startTlsName, uint32_t& mode) {
    for (;;) {
        std::string reply;
        const Answer a = p.Ask(label, std::to_string(mode), reply);
        if (a != Answer::Value) return a;
        // Several words lead to one mode. The word for mode 1 comes from the caller, as POP3 calls
        // it "stls" and SMTP "starttls".
        const struct {
            const char* word;
            uint32_t mode;
        } words[] = {{"0", kSecurityNone}, {"none", kSecurityNone}, {"1", kSecurityStartTls},
                     {startTlsName, kSecurityStartTls}, {"2", kSecurityTls}, {"tls", kSecurityTls}};
        for (const auto& w : words) {
            if (strcasecmp(reply.c_str(), w.word) == 0) {
                mode = w.mode;
                return a;
            }
        }
        p.Beep();
        p.Say("%s", kSecurityChoice);
    }
}

Answer AskPort(Prompter& p, const char* label, uint32_t def, uint32_t& port) {
    for (;;) {
        std::string reply;
        const Answer a = p.Ask(label, std::to_string(def), reply);
        if (a != Answer::Value) return a;
        char* end = nullptr;
        const long n = std::strtol(reply.c_str(), &end, 10);
        // The whole reply must be a number: "25x" fails because end stops at the "x", and an empty
        // reply or a sign is refused outright. A number too long for strtol comes back as the
        // largest long and fails the upper limit.
        if (!reply.empty() && reply[0] != '-' && reply[0] != '+' && *end == '\0' && n >= 1 &&
            n <= 65535) {
            port = static_cast<uint32_t>(n);
            return a;
        }
        p.Beep();
        p.Say("%s", kPortRange);
    }
}

// What "leave mail on the provider" and the download limit mean, in one
// line, with the values to keep or change.
Answer LeaveOnServerField(Prompter& p, WizardState& w) {
    uint32_t days = 0;
    uint32_t kb = 0;
    OfferedLeaveOnServer(w, days, kb);
    // Values typed on an earlier visit to the page go before the ISP's.
    if (w.leaveChosen) {
        days = w.leaveDays;
        kb = w.maxKb;
    }
    p.Say(kLeaveOnServerNote, days, kb);
    const std::string shown = std::to_string(days) + "," + std::to_string(kb);
    for (;;) {
        std::string reply;
        const Answer a = p.Ask(kLeaveOnServerPrompt, shown, reply);
        if (a != Answer::Value) return a;
        // Starting from the shown values lets a reply of "7" change the days and keep the limit.
        uint32_t newDays = days;
        uint32_t newKb = kb;
        if (ParseLeaveOnServer(reply, newDays, newKb)) {
            // Enter on the offered values does not count as a choice. leaveChosen then stays
            // false, and ApplyWizard keeps the stored values of the same ISP or takes the new
            // one's preset.
            if (w.leaveChosen || newDays != days || newKb != kb) {
                w.leaveChosen = true;
                w.leaveDays = newDays;
                w.maxKb = newKb;
            }
            return a;
        }
        p.Beep();
        p.Say("%s", kLeaveOnServerForm);
    }
}

// With TLS chosen, the wizard tries the server: a certificate this machine
// does not trust is shown with its fingerprint, and may be trusted as it is
// or through a CA file the administrator names.
Answer CertificateField(Prompter& p, WizardState& w, const std::string& host, uint32_t port,
                        uint32_t mode, TlsDialect dialect) {
    if (mode == kSecurityNone || host.empty()) return Answer::Value;
    const CertificateReport r = CheckServerCertificate(host, port, mode, dialect, w.caFile, 5);
    // Setup may run before the line or the server is up, so a failed attempt gives a note and the
    // questions go on.
    if (!r.reached) {
        p.Say(kCertNotChecked, host.c_str(), static_cast<unsigned>(port), r.problem.c_str());
        return Answer::Value;
    }
    if (r.trusted) {
        p.Say(kCertTrusted, host.c_str(), static_cast<unsigned>(port));
        return Answer::Value;
    }
    p.Say(kCertNotTrusted, host.c_str(), static_cast<unsigned>(port), r.problem.c_str(),
          r.fingerprint.c_str());
    for (;;) {
        std::string reply;
        const Answer a = p.Ask(kCertPrompt, "no", reply);
        if (a != Answer::Value) return a;
        if (strcasecmp(reply.c_str(), "no") == 0 || strcasecmp(reply.c_str(), "n") == 0) return a;
        if (strcasecmp(reply.c_str(), "yes") == 0 || strcasecmp(reply.c_str(), "y") == 0) {
            // The POP3 and SMTP servers may show the same certificate; the search keeps it from
            // being added twice.
            if (w.trustPem.find(r.pem) == std::string::npos) w.trustPem += r.pem;
            // The certificate text is only collected in trustPem at this point, while caFile
            // already names the file it is meant for.
            w.caFile = TrustedCertificatesPath(ProfileRegistry().Path());
            p.Say(kCertKept, w.caFile.c_str());
            return a;
        }
        // Any reply other than yes or no is taken as the path of a CA file. It replaces w.caFile
        // only if the server's certificate passes with it; otherwise the question comes again.
        const CertificateReport again = CheckServerCertificate(host, port, mode, dialect, reply, 5);
        if (again.trusted) {
            w.caFile = reply;
            p.Say(kCertKept, reply.c_str());
            return a;
        }
        p.Beep();
        p.Say(kCertStillNotTrusted, reply.c_str(), again.problem.c_str());
    }
}

// An empty list gives an empty host, for which CertificateField skips its check.
std::string FirstServer(const std::string& list) {
    const std::vector<std::string> all = SplitPresetList(list);
    return all.empty() ? std::string() : all.front();
}

// The mode comes first because OfferedPop3Port depends on it, and the certificate check needs both
// the mode and the port. ChosenIsp supplies the host for presets and custom ISPs alike.
Answer Pop3SecurityFields(Prompter& p, WizardState& w) {
    Answer a = AskSecurity(p, kPop3SecurityPrompt, "stls", w.pop3Security);
    if (a == Answer::Value) a = AskPort(p, kPop3PortPrompt, OfferedPop3Port(w), w.pop3Port);
    if (a == Answer::Value) {
        a = CertificateField(p, w, FirstServer(ChosenIsp(w).pop3Servers), w.pop3Port,
                             w.pop3Security, TlsDialect::Pop3);
    }
    if (a == Answer::Value) a = LeaveOnServerField(p, w);
    return a;
}

// The SMTP login's password: a new one is typed twice, a stored one kept
// with Enter.
Answer SmtpPassword(Prompter& p, WizardState& w) {
    for (;;) {
        std::string first, second;
        Answer a = p.AskSecret(kSmtpPasswordPrompt, !w.smtpAuthPassword.empty(), w.smtpAuthPassword, first);
        if (a != Answer::Value) return a;
        if (first.empty()) {
            p.Beep();
            p.Say("%s", kRequired);
            continue;
        }
        if (first.size() > kTextFieldMax) {
            p.Beep();
            p.Say(kTooLong, static_cast<unsigned>(kTextFieldMax));
            continue;
        }
        // Enter returns the stored password, and one that has not changed need not be typed again.
        if (first == w.smtpAuthPassword) return a;
        a = p.AskSecret(kAdminAgain, false, "", second);
        // Only End leaves from the repeat. Back is handled like a mismatch and starts again with
        // the first entry, so the stored password changes only after two equal ones.
        if (a == Answer::End) return a;
        if (a == Answer::Value && first == second) {
            w.smtpAuthPassword = first;
            return a;
        }
        p.Beep();
        p.Say("%s", kAdminMismatch);
    }
}

// SMTP security, port and login; current is the port the server entry had.
Answer SmtpSecurityFields(Prompter& p, WizardState& w, uint32_t current) {
    Answer a = AskSecurity(p, kSmtpSecurityPrompt, "starttls", w.smtpSecurity);
    if (a == Answer::Value) a = AskPort(p, kSmtpPortPrompt, OfferedSmtpPort(w, current), w.smtpPort);
    if (a == Answer::Value) {
        a = CertificateField(p, w, FirstServer(ChosenIsp(w).smtpServers), w.smtpPort, w.smtpSecurity,
                             TlsDialect::Smtp);
    }
    if (a == Answer::Value) a = AskField(p, kSmtpLoginPrompt, w.smtpAuthUser, w.smtpAuthUser, kTextFieldMax);
    if (a != Answer::Value) return a;
    // Enter keeps the shown login, so "-" is the way to have none. Without a login no password is
    // asked for, and ApplyWizard drops the stored one.
    if (w.smtpAuthUser == "-") w.smtpAuthUser.clear();
    if (w.smtpAuthUser.empty()) return a;
    if (w.smtpSecurity == kSecurityNone) p.Say("%s", kLoginInClear);
    return SmtpPassword(p, w);
}

// A number from 1 to names.size() or one of the names (without case); 0
// when the reply is neither.
size_t PickFrom(const std::string& reply, const std::vector<std::string>& names) {
    char* end = nullptr;
    const long n = std::strtol(reply.c_str(), &end, 10);
    if (!reply.empty() && end != nullptr && *end == '\0' && n >= 1 &&
        static_cast<size_t>(n) <= names.size()) {
        return static_cast<size_t>(n);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (strcasecmp(reply.c_str(), names[i].c_str()) == 0) return i + 1;
    }
    return 0;
}

void Heading(Prompter& p, const char* caption, const std::string& title = {}) {
    p.Say("\n== %s ==\n", caption);
    if (!title.empty()) p.Say("%s\n", title.c_str());
}

Page ChooseIsp(Prompter& p, WizardState& w) {
    Heading(p, kPageChooseIsp);
    std::vector<std::string> names;
    for (const IspPreset& isp : IspPresets()) names.push_back(isp.displayName);
    // "Other" goes last, so the presets keep their own index in names and a pick equal to
    // names.size() means the custom ISP.
    names.push_back("Other");
    for (size_t i = 0; i + 1 < names.size(); ++i) p.Say("  %zu  %s\n", i + 1, names[i].c_str());
    p.Say("  %zu  %s\n", names.size(), kOtherLabel);
    for (;;) {
        // With kNoIsp neither line below applies and no default is offered.
        std::string def;
        if (w.selected >= 0) def = names[static_cast<size_t>(w.selected)];
        if (w.selected == kCustomIsp) def = "Other";
        std::string reply;
        const Answer a = p.Ask(kChoosePrompt, def, reply);
        if (a == Answer::End) return Page::Ended;
        if (a == Answer::Back) {
            p.Beep();
            p.Say("%s", kNoBack);
            continue;
        }
        const size_t pick = PickFrom(reply, names);
        if (pick == 0) {
            p.Beep();
            p.Say("%s", kNothingChosen);
            continue;
        }
        if (pick < names.size()) {
            // The pick counts from 1 and selected from 0: choosing "3" stores preset 2.
            w.selected = static_cast<int>(pick - 1);
            p.Say(kPresetPlaceholder, names[pick - 1].c_str());
            return Page::Account;
        }
        std::string name;
        const Answer b = AskField(p, kOtherNamePrompt, w.customName, name, kCustomNameMax);
        if (b == Answer::End) return Page::Ended;
        // Back from the name returns to the list with the earlier selection intact, as selected
        // and customName are set only once a name has been given.
        if (b == Answer::Back) continue;
        if (name.empty()) {
            p.Beep();
            p.Say("%s", kNothingChosen);
            continue;
        }
        w.selected = kCustomIsp;
        w.customName = name;
        return Page::CustomIncoming;
    }
}

// The dial-up part of the outgoing and account pages. askUser: the custom
// page asks for the user name; the account pages use the account's.
Answer DialUpFields(Prompter& p, WizardState& w, const DialUpInfo& dial, bool askUser, bool shared) {
    // Without a phone book entry there is nothing to dial. Turning dialUp off here also makes
    // ApplyWizard clear the stored dial-up login.
    if (dial.entries.empty()) {
        p.Say(kDialNotInstalled, dial.phoneBookPath.c_str());
        w.dialUp = false;
        return Answer::Value;
    }
    Answer a = AskYesNo(p, kDialPrompt, w.dialUp, w.dialUp);
    // A "no" ends the dial-up questions and leaves the other dial fields of the state alone.
    if (a != Answer::Value || !w.dialUp) return a;
    for (size_t i = 0; i < dial.entries.size(); ++i) p.Say("  %zu  %s\n", i + 1, dial.entries[i].c_str());
    for (;;) {
        std::string reply;
        a = p.Ask(kDialEntryPrompt, DefaultDialEntry(w, dial.entries), reply);
        if (a != Answer::Value) return a;
        const size_t pick = PickFrom(reply, dial.entries);
        if (pick != 0) {
            w.dialEntry = dial.entries[pick - 1];
            break;
        }
        p.Beep();
    }
    if (askUser) {
        a = AskField(p, kDialUserPrompt, w.dialUser, w.dialUser, kTextFieldMax);
        if (a != Answer::Value) return a;
    } else {
        // On the account pages the dial-up login is the ISP account, so a user name from before is
        // replaced.
        w.dialUser = w.account;
    }
    if (shared) {
        p.Say("%s", kDialSharedPassword);
        // Copies the POP3 password, so that one has to be asked earlier on the page.
        w.dialPassword = w.pop3Password;
        return Answer::Value;
    }
    return AskSecretField(p, kDialPasswordPrompt, w.dialPassword, w.dialPassword);
}

// The POP3 password; the dial-up password follows it when it is shared or
// the two were the same.
Answer Pop3Password(Prompter& p, WizardState& w, bool shared) {
    // Remembers the old password to see whether the dial-up one was equal to it. On a first run
    // both are empty and so equal, and the new password goes to both.
    const std::string before = w.pop3Password;
    std::string value;
    const Answer a = AskSecretField(p, kPop3PasswordPrompt, w.pop3Password, value);
    if (a != Answer::Value) return a;
    if (shared || w.dialPassword == before) w.dialPassword = value;
    w.pop3Password = value;
    return a;
}

Page CustomIncoming(Prompter& p, WizardState& w) {
    Heading(p, kPageCustom);
    const std::string shown = w.addresses;
    Answer a = AskField(p, kPop3ServerPrompt, w.pop3Server, w.pop3Server, kTextFieldMax, true);
    // Uses the server just typed: for a custom ISP, ChosenIsp builds its record from w.pop3Server.
    if (a == Answer::Value) a = Pop3SecurityFields(p, w);
    if (a == Answer::Value) a = AskField(p, kMailboxPrompt, w.account, w.account, kTextFieldMax);
    if (a == Answer::Value) a = Pop3Password(p, w, false);
    if (a == Answer::Value) a = AskList(p, kAddressesPrompt, shown, w.addresses);
    if (a == Answer::End) return Page::Ended;
    return a == Answer::Back ? Page::ChooseIsp : Page::CustomOutgoing;
}

Page CustomOutgoing(Prompter& p, WizardState& w, const DialUpInfo& dial) {
    Heading(p, kPageCustom);
    // The account serves as a first suggestion only; a dial-up user name or password that is
    // already there is not replaced.
    if (w.dialUser.empty()) w.dialUser = w.account;
    if (w.dialPassword.empty()) w.dialPassword = w.pop3Password;
    std::string entry;
    Answer a = AskField(p, kSmtpServerPrompt, w.smtpServer, entry, kTextFieldMax, true);
    if (a == Answer::Value) {
        // "host:port" typed here offers that port below.
        uint32_t port = w.smtpPort;
        // "mail.example.org:587" puts the host into w.smtpServer and 587 into port; with no port
        // typed, w.smtpPort is the default. The host must be in the state before
        // SmtpSecurityFields runs, which checks the certificate of that server.
        SplitHostPort(entry, w.smtpServer, port, w.smtpPort);
        a = SmtpSecurityFields(p, w, port);
    }
    if (a == Answer::Value) a = DialUpFields(p, w, dial, true, false);
    if (a == Answer::End) return Page::Ended;
    return a == Answer::Back ? Page::CustomIncoming : Page::Usage;
}

Page Account(Prompter& p, WizardState& w, const DialUpInfo& dial) {
    const IspPreset isp = ChosenIsp(w);
    char title[128];
    // snprintf cuts a long display name to fit the buffer; this shortens the heading and nothing
    // else.
    std::snprintf(title, sizeof title, kAccountTitle, isp.displayName.c_str());
    Heading(p, isp.hosted ? kPageHosted : kPageNonHosted, title);
    Answer a = AskField(p, isp.hosted ? kHostNamePrompt : kUserNamePrompt, w.account, w.account,
                        kTextFieldMax, true);
    if (a == Answer::Value) a = Pop3Password(p, w, isp.sharedPassword);
    // Has to follow the account question, because OwnDomainsText puts the account into the
    // preset's patterns to tell which stored domains are the user's own.
    if (a == Answer::Value) a = AskList(p, kDomainsPrompt, OwnDomainsText(w), w.addresses);
    if (a == Answer::Value) a = Pop3SecurityFields(p, w);
    // The preset's server has the standard port of the mode.
    if (a == Answer::Value) a = SmtpSecurityFields(p, w, IspChanged(w) ? kSmtpPlainPort : w.smtpPort);
    if (a == Answer::Value) a = DialUpFields(p, w, dial, false, isp.sharedPassword);
    if (a == Answer::End) return Page::Ended;
    return a == Answer::Back ? Page::ChooseIsp : Page::Usage;
}

Page Usage(Prompter& p, WizardState& w) {
    Heading(p, kPageUsage);
    const std::vector<std::string> names = {kUsageBusinessLow, kUsageBusinessHigh, kUsagePersonal,
                                            kUsageDontSet};
    // names, models and texts run in parallel: a pick of 2 means index 1 in all three, so a new
    // usage model needs a row in each at the same place.
    const UsageModel models[] = {UsageModel::BusinessLow, UsageModel::BusinessHigh, UsageModel::Personal,
                                 UsageModel::DontSet};
    const char* texts[] = {kUsageBusinessLowText, kUsageBusinessHighText, kUsagePersonalText,
                           kUsageDontSetText};
    for (size_t i = 0; i < names.size(); ++i) {
        p.Say("  %zu  %s\n", i + 1, names[i].c_str());
        std::string text = texts[i];
        // Indents the continuation lines under the first. The replacement is 6 characters long and
        // begins with a newline itself; stepping over all of it keeps the search from finding the
        // same newline for ever.
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 6) {
            text.replace(at, 1, "\n     ");
        }
        p.Say("     %s\n", text.c_str());
    }
    for (;;) {
        std::string reply;
        // The search below has no end test and relies on models holding every UsageModel value.
        size_t current = 0;
        while (models[current] != w.usage) ++current;
        const Answer a = p.Ask(kUsagePrompt, names[current], reply);
        if (a == Answer::End) return Page::Ended;
        // Two paths lead to this page, and the selected ISP tells which one the user came by.
        if (a == Answer::Back) return w.selected == kCustomIsp ? Page::CustomOutgoing : Page::Account;
        const size_t pick = PickFrom(reply, names);
        if (pick != 0) {
            w.usage = models[pick - 1];
            return Page::Finished;
        }
        p.Beep();
    }
}

}  // namespace

// Returns an empty string without entries and otherwise one of them. The stored entry is offered
// while the ISP is unchanged and the phone book still has it; names are compared with case.
std::string DefaultDialEntry(const WizardState& w, const std::vector<std::string>& entries) {
    if (entries.empty()) return {};
    if (!IspChanged(w)) {
        for (const std::string& e : entries) {
            if (e == w.dialEntry) return e;
        }
    }
    // The preset's names are the outer loop, so its order decides: with "A;B" in the preset and B,
    // A in the phone book, A is offered.
    for (const std::string& name : SplitPresetList(ChosenIsp(w).dialEntryNames)) {
        for (const std::string& e : entries) {
            if (e == name) return e;
        }
    }
    return entries.front();
}

// True means all pages were answered. False means the user ended the wizard, and w then holds the
// answers given up to that point, so it is not a finished state for ApplyWizard.
bool RunWizardPages(Prompter& p, WizardState& w, const DialUpInfo& dial) {
    Page page = Page::ChooseIsp;
    for (;;) {
        switch (page) {
            case Page::ChooseIsp: page = ChooseIsp(p, w); break;
            case Page::CustomIncoming: page = CustomIncoming(p, w); break;
            case Page::CustomOutgoing: page = CustomOutgoing(p, w, dial); break;
            case Page::Account: page = Account(p, w, dial); break;
            case Page::Usage: page = Usage(p, w); break;
            case Page::Finished: return true;
            case Page::Ended: return false;
        }
    }
}

}  // namespace qelta
