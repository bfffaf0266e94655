// WizardRun - the flow around the pages, the write and the summary.
#include "wizard/WizardRun.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/InstallMarker.h"
#include "core/RunningServer.h"
#include "core/Settings.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "wizard/PhoneBook.h"
#include "wizard/Prompter.h"
#include "wizard/ServerGuard.h"
#include "wizard/WizardModel.h"
#include "wizard/WizardPages.h"
#include "wizard/WizardTexts.h"

namespace qelta {

namespace {

using namespace wizard_texts;

// The administrator's password is a user password (16 characters).
constexpr size_t kAdminPasswordMax = 16;

// The effective uid decides, so a run through sudo gets the system directory. An unset HOME and an
// empty one are treated alike: HOME=/home/ann gives /home/ann/.local/share/qelta, no HOME gives
// /tmp/.local/share/qelta.
std::string DefaultBaseDir() {
    if (::geteuid() == 0) return "/var/lib/qelta";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/share/qelta";
}

// Asks until it has a full path, offering the stored directory, or DefaultBaseDir when that is
// empty or just ".". Back only asks again, because no page comes before this one. False means the
// input ended, and w.basePath is then left as it was.
bool AskBaseDir(Prompter& p, WizardState& w) {
    const std::string def = !w.storedBasePath.empty() && w.storedBasePath != "." ? w.storedBasePath
                                                                                 : DefaultBaseDir();
    for (;;) {
        std::string dir;
        const Answer a = p.Ask(kBaseDirPrompt, def, dir);
        if (a == Answer::End) return false;
        if (a == Answer::Back) continue;
        // At most 259 bytes. An empty, relative or longer answer gets the same text and another
        // try: "/srv/qelta" passes, "srv/qelta" does not.
        if (!dir.empty() && dir[0] == '/' && dir.size() < 260) {
            w.basePath = dir;
            return true;
        }
        p.Beep();
        p.Say("%s", kBaseDirRelative);
    }
}

// Twice, without echo; the built-in password is refused so that no
// installation keeps it.
bool AskAdminPassword(Prompter& p, WizardState& w, bool keepable) {
    for (;;) {
        std::string first, second;
        Answer a = p.AskSecret(kAdminPrompt, keepable, "", first);
        if (a == Answer::End) return false;
        if (a == Answer::Back) continue;
        // Enter keeps the stored password: w.adminPassword is not touched, and while it is empty
        // Summary prints "(unchanged)".
        if (first.empty() && keepable) return true;
        if (first.empty() || first.size() > kAdminPasswordMax || first == "trove") {
            p.Beep();
            p.Say("%s", kAdminLength);
            continue;
        }
        a = p.AskSecret(kAdminAgain, false, "", second);
        if (a == Answer::End) return false;
        // Back at the second prompt counts as a mismatch, so both passwords are asked again from
        // the first.
        if (a == Answer::Value && first == second) {
            w.adminPassword = first;
            return true;
        }
        p.Beep();
        p.Say("%s", kAdminMismatch);
    }
}

// DontSet shares the final return with any value outside the enum, so the result is never null.
// Without a default label the compiler can warn when a new model has no case.
const char* UsageName(UsageModel m) {
    switch (m) {
        case UsageModel::BusinessLow: return kUsageBusinessLow;
        case UsageModel::BusinessHigh: return kUsageBusinessHigh;
        case UsageModel::Personal: return kUsagePersonal;
        case UsageModel::DontSet: break;
    }
    return kUsageDontSet;
}

// Prints the settings as they were written; only the usage model and the administrator's password
// come from w. MailServers must not be empty and Connections must have an element 0, since neither
// is checked here. Passwords are shown only as set or not, never as text.
void Summary(Prompter& p, const ServerSettings& s, const WizardState& w) {
    const MailServerConfig& ms = s.MailServers.front();
    const ConnectionConfig& c = s.Connections[0];
    auto line = [&p](const char* name, const std::string& value) {
        p.Say("  %-20s %s\n", name, value.c_str());
    };
    line("BasePath", s.BasePath);
    line("ISP (Name)", ms.Name);
    line("Pop3Server", ms.Pop3Server);
    line("Pop3Security", std::to_string(ms.Pop3Security));
    line("Pop3Port", std::to_string(ms.Pop3Port));
    line("SmtpServer", c.SMTPServers.empty() ? std::string() : c.SMTPServers.front());
    line("SmtpSecurity", std::to_string(c.SmtpSecurity));
    line("SmtpAuthUser", c.SmtpAuthUser.empty() ? "(none)" : c.SmtpAuthUser);
    if (!c.SmtpAuthUser.empty()) {
        line("SmtpAuthPassword", c.SmtpAuthPassword.empty() ? "(none)" : "(set, stored scrambled)");
    }
    line("Pop3UserId", ms.Pop3UserId);
    line("Pop3Password", ms.Pop3Password.empty() ? "(none)" : "(set, stored scrambled)");
    line("AcceptDomains", ms.AcceptDomains);
    line("UseReceivedFields", std::to_string(ms.UseReceivedFields));
    line("LocalDomains", s.LocalDomains);
    line("DefaultDomain", s.DefaultDomain);
    line("Connection", c.Use != 0 ? "dial-up \"" + c.Connection + "\" as " + c.UserName : "LAN");
    line("Usage", UsageName(w.usage));
    line("Admin password", w.adminPassword.empty() ? "(unchanged)" : "(set, stored scrambled)");
}

}  // namespace

// Returns 2 for a bad command line, 1 when it refuses, is cancelled or cannot read or write, and 0
// once the settings are stored. Errors go to stderr, so the dialogue on out stays free of them.
int RunWizard(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
    std::string profileWord;
    for (const std::string& a : args) {
        // The prefix matches in either case. "/reg:office" selects the profile "office", and this
        // must happen before ProfileRegistry and RegistryProfile are asked below.
        if (a.size() >= 5 && strncasecmp(a.c_str(), "/REG:", 5) == 0) {
            const std::string name = a.substr(5);
            if (name.empty() || !SetRegistryProfile(name)) {
                std::fprintf(stderr, kBadProfile, name.c_str());
                return 2;
            }
            // Kept with a leading blank so that it fits straight after the program name in
            // "qelta%s": "qelta /REG:office" with a profile word, plain "qelta" without.
            profileWord = " " + a;
        } else {
            std::fprintf(stderr, "%s", kUsageLine);
            return 2;
        }
    }
    Prompter p(in, out);
    Registry& store = ProfileRegistry();
    const std::string profile = RegistryProfile();

    ServerGuard guard;
    if (!guard.Take(profile)) {
        std::fprintf(stderr, kServerRuns, profile.c_str(), profileWord.c_str());
        return 1;
    }
    RegistryTree tree;
    // This copy only supplies the values offered in the questions. The write further down works on
    // the tree that Update hands it.
    if (!store.Load(tree)) {
        std::fprintf(stderr, kCannotRead, store.Path().c_str(), GetLastError());
        return 1;
    }

    p.Say("%s\n", kCaption);
    p.Say(kProfileLine, profile.c_str(), store.Path().c_str());
    p.Say("%s\n", kHowToAnswer);
    WizardState w = ReadWizardState(tree);
    if (!AskBaseDir(p, w)) {
        p.Say("%s", kCancelled);
        return 1;
    }
    DialUpInfo dial;
    // The phone book is looked up under the directory just chosen, so the base directory has to be
    // asked before the pages.
    dial.phoneBookPath = PhoneBookPath(w.basePath);
    dial.entries = PhoneBookEntries(dial.phoneBookPath);
    if (!RunWizardPages(p, w, dial)) {
        p.Say("%s", kCancelled);
        return 1;
    }
    ServerSettings current;
    ReadSettings(tree, current);
    const bool hasUsers = !FindFileNoCase(w.basePath, "USER.LST").empty();
    p.Say("\n");
    if (hasUsers) {
        p.Say("%s", kAdminUserListExists);
    } else if (!AskAdminPassword(p, w, current.InitialAdminPassword != "trove")) {
        p.Say("%s", kCancelled);
        return 1;
    }

    // The server may have been started while the questions were answered,
    // perhaps from another environment: its base directory's lock tells.
    RunningServerNote running;
    if (!guard.Take(profile) || FindRunningServer(w.basePath, running) == ServerPresence::Running) {
        // The message says that nothing is written, so this check has to stay ahead of the
        // certificates and the registry update.
        std::fprintf(stderr, kServerRuns, profile.c_str(), profileWord.c_str());
        return 1;
    }
    // Once the service is installed the file belongs to its user; a write
    // as root (a new file renamed over the old) must leave it that user's.
    struct stat before{};
    const bool existed = ::stat(store.Path().c_str(), &before) == 0;
    // Has to be taken before MakeDirectories, after which the directory would seem to have been
    // there all along.
    const bool baseExisted = ::access(w.basePath.c_str(), F_OK) == 0;
    // Certificates trusted on the pages, before the setting that names them.
    if (!w.trustPem.empty() && !DurableWriteFile(w.caFile, w.trustPem, 0644)) {
        std::fprintf(stderr, kCannotWriteCertificates, w.caFile.c_str(), GetLastError());
        return 1;
    }
    ServerSettings written;
    // The order matters: the state is refreshed from t, the settings are read from t and not from
    // the earlier tree, and only then are the answers laid over them. Reusing the earlier copy
    // would put back values changed during the questions. The result stays in written for Summary.
    const bool ok = store.Update([&](RegistryTree& t) {
        RefreshStoredFacts(t, w);
        ReadSettings(t, written);
        ApplyWizard(w, written);
        WriteSettings(written, t);
        return true;
    });
    if (!ok) {
        std::fprintf(stderr, kCannotWrite, store.Path().c_str(), GetLastError());
        return 1;
    }
    MakeDirectories(w.basePath, 0700);
    // A directory made here, or found empty, is marked as QELTA's own.
    if (!baseExisted || IsEmptyDirectory(w.basePath)) WriteInstallMarker(w.basePath);
    if (existed && ::geteuid() == 0 && before.st_uid != 0) {
        // A null entry stands for a base directory that was there before; its owner is left alone.
        // If the registry file belonged to uid 990 and the directory is new, both go to 990.
        const std::string* paths[] = {&store.Path(), baseExisted ? nullptr : &w.basePath};
        for (const std::string* path : paths) {
            if (path != nullptr && ::chown(path->c_str(), before.st_uid, before.st_gid) != 0) {
                // Only reported: the settings are already stored, so the run still ends with 0.
                std::fprintf(stderr, kOwnerLost, path->c_str(), ErrnoToError(errno));
            }
        }
    }
    p.Say(kWritten, store.Path().c_str(), profile.c_str());
    Summary(p, written, w);
    p.Say(kNextStepForeground, profileWord.c_str());
    return 0;
}

}  // namespace qelta
