// UninstallRun - the options, the confirmation and the steps in order.
#include "uninstall/UninstallRun.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/Settings.h"
#include "core/StartupChecks.h"
#include "platform/AnswerLine.h"
#include "platform/ChildProcess.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/RuntimeDir.h"
#include "uninstall/BaseDirectory.h"
#include "uninstall/FileTable.h"
#include "uninstall/Programs.h"
#include "uninstall/RegistryCleanup.h"
#include "uninstall/ServerClose.h"
#include "uninstall/UninstallTexts.h"

namespace qelta {

namespace {

using namespace uninstall_texts;

// Polls for the server's end: every 100 ms, at most 100 times.
constexpr uint32_t kClosePollMs = 100;
constexpr uint32_t kClosePolls = 100;
// qeltasvc stops the service before removing it and gives the manager up
// to 75 s for that; cutting it off sooner would leave a half-removed
// service behind.
constexpr uint32_t kServiceRemoveTimeoutMs = 90000;
constexpr int kBarWidth = 20;

struct OptionInfo {
    uint32_t bit;
    const char* label;
    const char* keepSwitch;
};

// One row for each option bit, in the order the questions are asked. The bits add up to 63 (1 + 2
// + 4 + 8 + 16 + 32), so a yes to everything gives kOptAll, which later steps test for.
constexpr OptionInfo kOptions[] = {
    {kOptSoftware, kRemoveSoftware, "--keep-software"}, {kOptRegistry, kRemoveRegistry, "--keep-registry"},
    {kOptLogs, kRemoveLogs, "--keep-logs"},             {kOptConfig, kRemoveConfig, "--keep-config"},
    {kOptPending, kRemovePending, "--keep-pending"},    {kOptCustom, kRemoveCustom, "--keep-custom"},
};

enum class Reply { Yes, No, End };

class Terminal {
public:
    Terminal(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}

    // "label [Y/n]: "; an empty line keeps def.
    Reply AskYesNo(const char* label, bool def) {
        for (;;) {
            std::fprintf(out_, kQuestion, label, def ? "Y/n" : "y/N");
            std::string line;
            if (!ReadLine(line)) return Reply::End;
            if (line.empty()) return def ? Reply::Yes : Reply::No;
            if (strcasecmp(line.c_str(), "y") == 0 || strcasecmp(line.c_str(), "yes") == 0) return Reply::Yes;
            if (strcasecmp(line.c_str(), "n") == 0 || strcasecmp(line.c_str(), "no") == 0) return Reply::No;
            std::fprintf(out_, "%s", kYesNo);
        }
    }

    // The confirmation: only a yes goes on.
    bool Confirm() {
        std::fprintf(out_, "%s", kConfirm);
        std::string line;
        // Unlike AskYesNo this asks once: an empty line, the end of input or another word counts
        // as no.
        if (!ReadLine(line)) return false;
        return strcasecmp(line.c_str(), "y") == 0 || strcasecmp(line.c_str(), "yes") == 0;
    }

private:
    bool ReadLine(std::string& line) {
        if (!ReadAnswerLine(in_, out_, line)) return false;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        while (!line.empty() && line.front() == ' ') line.erase(0, 1);
        return true;
    }

    std::FILE* in_;
    std::FILE* out_;
};

// The progress window: a bar, the percentage and the status line.
class Progress {
public:
    explicit Progress(std::FILE* out) : out_(out) {}
    void Open() {
        std::fprintf(out_, "\n%s\n", kProgressTitle);
        Advance(1);
    }
    // Prints the bar with the percentage reached so far. Advance alone prints nothing, so its gain
    // shows at the next Status or Show.
    void Status(const char* text) {
        status_ = text;
        Show();
    }
    // Capped at 100 so that filled in Show cannot exceed kBarWidth; the count of blanks would
    // otherwise go negative and turn into a huge size_t.
    void Advance(uint32_t percent) { percent_ = percent_ + percent > 100 ? 100 : percent_ + percent; }
    void Show() {
        // Rounded down: 30 percent fills 30 * 20 / 100 = 6 cells, and 99 percent fills 19.
        const int filled = static_cast<int>(percent_) * kBarWidth / 100;
        std::fprintf(out_, "[%s%s] %3u%% %s\n", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(kBarWidth - filled), ' ').c_str(), percent_,
                     status_.c_str());
        std::fflush(out_);
    }

private:
    std::FILE* out_;
    uint32_t percent_ = 0;
    std::string status_;
};

struct Choice {
    uint32_t mask = kOptAll;
    bool yes = false;
};

// False (with the exit code) when the words are not ours.
bool ParseWords(const std::vector<std::string>& args, Choice& c, int& exitCode, std::FILE* out) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fprintf(out, "%s", kUsage);
            exitCode = kRemoveOk;
            return false;
        }
        if (a == "--yes" || a == "-y") {
            c.yes = true;
            continue;
        }
        // The bound of 5 lets a bare "/REG:" in, so its empty name is reported as a bad profile
        // instead of an unknown word.
        if (a.size() >= 5 && strncasecmp(a.c_str(), "/REG:", 5) == 0) {
            const std::string name = a.substr(5);
            if (name.empty() || !SetRegistryProfile(name)) {
                std::fprintf(stderr, kBadProfile, name.c_str());
                exitCode = kRemoveRefused;
                return false;
            }
            continue;
        }
        bool known = false;
        for (const OptionInfo& o : kOptions) {
            if (a == o.keepSwitch) {
                c.mask &= ~o.bit;
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, kBadWord, a.c_str());
            exitCode = kRemoveRefused;
            return false;
        }
    }
    return true;
}

// The six questions and the confirmation; false when cancelled.
bool AskOptions(Terminal& t, std::FILE* out, Choice& c) {
    std::fprintf(out, "\n%s\n", kOptionsTitle);
    for (const OptionInfo& o : kOptions) {
        // The switches set the default offered: after --keep-logs the question about logs shows
        // y/N, and a yes puts the bit back.
        const Reply r = t.AskYesNo(o.label, (c.mask & o.bit) != 0);
        if (r == Reply::End) return false;
        if (r == Reply::Yes) {
            c.mask |= o.bit;
        } else {
            c.mask &= ~o.bit;
        }
    }
    return t.Confirm();
}

void PrintFailures(std::FILE* out, const std::vector<RemoveFailure>& failures) {
    for (const RemoveFailure& f : failures) std::fprintf(out, kCannotDelete, f.path.c_str(), f.error);
}

void Finish(std::FILE* out, bool succeeded) {
    std::fprintf(out, "\n%s\n%s%s", kCaption, succeeded ? kSucceeded : kNotSucceeded,
                 succeeded ? "" : "\n");
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

int RunUninstall(const std::vector<std::string>& args, std::FILE* in, std::FILE* out) {
    Choice choice;
    int exitCode = kRemoveOk;
    // Must run before the registry is opened, since a /REG: word selects the profile that the
    // lines below work on.
    if (!ParseWords(args, choice, exitCode, out)) return exitCode;

    Registry& store = ProfileRegistry();
    const std::string profile = RegistryProfile();
    RegistryTree tree;
    // A registry that cannot be read ends the run: going on without its BasePath would fall back
    // to the default base and could clean a directory this profile does not use.
    if (!store.Load(tree)) {
        std::fprintf(stderr, kCannotRead, store.Path().c_str(), GetLastError());
        return kRemoveRefused;
    }
    std::string configured;
    if (!tree.GetString(RegistryRootKey(), "BasePath", configured)) configured = DefaultBasePath();
    const std::string baseDir = ResolveBaseDirectory(configured);
    // The test is made on the resolved path, so a link to a home directory is refused as well; the
    // message quotes the path as configured. A refusal ends the whole run before the service, the
    // registry or the programs are touched.
    const std::string refusal = BaseDirectoryRefusal(baseDir, HomeDirectories());
    if (!refusal.empty()) {
        std::fprintf(stderr, kRefused, configured.c_str(), refusal.c_str());
        return kRemoveRefused;
    }
    const bool baseExists = Exists(baseDir);

    std::fprintf(out, "%s\n", kCaption);
    std::fprintf(out, kProfileLine, profile.c_str(), store.Path().c_str(), baseDir.c_str(),
                 baseExists ? "" : kBaseMissing);
    // --yes skips the six questions as well as the confirmation, so the mask is then exactly what
    // the --keep switches left.
    if (!choice.yes) {
        Terminal t(in, out);
        if (!AskOptions(t, out, choice)) {
            std::fprintf(out, "%s", kCancelled);
            return kRemoveIncomplete;
        }
    }
    const uint32_t mask = choice.mask;
    bool incomplete = false;

    Progress progress(out);
    progress.Open();

    // The service first: stopping it shuts its server down.
    const std::string self = OwnProgramPath();
    const std::string programDir = DirName(self);
    const std::string wrapper = JoinPath(programDir, "qeltasvc");
    bool serviceRan = false;
    if (::access(wrapper.c_str(), X_OK) == 0) {
        progress.Status(kStatusService);
        ChildSpec job;
        job.argv = {wrapper, "quickremove", "quiet"};
        job.workDir = baseExists ? baseDir : programDir;
        job.inheritOutput = true;
        // The child writes to the same output, so text still buffered here must go out first, or
        // it would appear after the child's.
        std::fflush(nullptr);
        const ChildResult r = RunChild(job, kServiceRemoveTimeoutMs);
        serviceRan = r.started;
        if (r.timedOut) std::fprintf(out, kServiceSlow, kServiceRemoveTimeoutMs / 1000);
    }
    progress.Advance(9);

    progress.Status(kStatusClosing);
    ServerClose server(ControlSocketPath(RuntimeDirectory(), profile));
    // Must come before WaitGone, which watches the process id stored here. The result is not
    // needed: with no server found the id is 0, which ProcessRunning reports as not running, so
    // WaitGone then depends on the socket alone.
    server.SendShutdown();
    progress.Advance(5);

    progress.Status(kStatusWaiting);
    if (!server.WaitGone(kClosePolls, kClosePollMs)) {
        // Deleting under a running server would have it write its settings
        // and files back at shutdown: a half-removed installation.
        std::fprintf(out, kNotClosed, kClosePolls * kClosePollMs / 1000);
        // This function has not yet deleted registry keys, files or programs, so the uninstaller
        // can be run again once the server has ended.
        Finish(out, false);
        return kRemoveIncomplete;
    }
    progress.Advance(15);

    if (mask & kOptRegistry) {
        progress.Status(kStatusRegistry);
        const RegistryCleanup r = CleanRegistry(store, profile, serviceRan);
        // A failure here does not stop the remaining steps; it is kept in incomplete and decides
        // the exit code at the end.
        if (!r.ok) {
            std::fprintf(out, kRegistryError, store.Path().c_str(), r.error);
            incomplete = true;
        } else if (r.fileRemoved) {
            std::fprintf(out, kRegistryFileRemoved, store.Path().c_str());
        }
    }
    progress.Advance(10);

    progress.Status(kStatusFiles);
    if (baseExists) {
        // Indexed by the stage ApplyFileTable reports (0, 1, 2). The shares add up to 35, which
        // the branch for a missing base advances in one step. Being static, the array can be used
        // by the lambda without a capture, and only a lambda without captures converts to the
        // plain function pointer wanted here.
        static const uint32_t kStageShares[] = {5, 25, 5};
        const FileTableResult files = ApplyFileTable(
            baseDir, mask, [](int stage, void* p) { static_cast<Progress*>(p)->Advance(kStageShares[stage]); },
            &progress);
        PrintFailures(out, files.failures);
        incomplete |= files.incomplete;
    } else {
        progress.Advance(35);
    }

    if (mask & kOptSoftware) {
        progress.Status(kStatusPrograms);
        // Programs that belong to a package or a build directory are no failure: a message is
        // printed and incomplete stays as it was.
        switch (ClassifyProgramDir(programDir, self, kPackageQuery)) {
            case ProgramDirKind::Packaged:
                std::fprintf(out, kPackagedPrograms, programDir.c_str());
                break;
            case ProgramDirKind::BuildTree:
                std::fprintf(out, kBuildDirectory, programDir.c_str());
                break;
            case ProgramDirKind::Installed: {
                // This program deletes itself only when everything was chosen. With --keep-logs
                // the mask is 59 (63 - 4) and it stays, ready for a later run. Linux lets the file
                // of a running program be unlinked, and the process goes on to its end.
                const ProgramRemoval r = RemovePrograms(programDir, self, mask == kOptAll);
                PrintFailures(out, r.failures);
                incomplete |= !r.failures.empty();
                break;
            }
        }
    }
    progress.Advance(20);
    progress.Show();

    // Everything went: the base directory too, when nothing else is in it.
    if (mask == kOptAll && baseExists && ::rmdir(baseDir.c_str()) != 0 && errno != ENOTEMPTY &&
        errno != EEXIST && errno != ENOENT) {
        // Other files in the directory (ENOTEMPTY or EEXIST) or a directory already gone (ENOENT)
        // do not get here; another error, such as EACCES, counts as a failure.
        PrintFailures(out, {{baseDir, ErrnoToError(errno)}});
        incomplete = true;
    }
    // The message and the exit code are decided separately: keeping something, say with
    // --keep-logs, prints kNotSucceeded although the code is still kRemoveOk. Only a failed step
    // turns it into kRemoveIncomplete.
    Finish(out, mask == kOptAll && !incomplete);
    return incomplete ? kRemoveIncomplete : kRemoveOk;
}

}  // namespace qelta
