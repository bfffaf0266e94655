// ServiceManager - calls of the manager command.
#include "service/ServiceManager.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/ChildProcess.h"
#include "platform/ErrorCode.h"
#include "platform/FileSystem.h"
#include "service/ServiceConfig.h"

namespace qelta {

namespace {

// A manager call that hangs must not hang the console for ever.
constexpr uint32_t kSystemctlTimeoutMs = 120000;

// args holds only what follows the command name, which becomes argv[0] here for both callers.
std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {SystemctlCommand()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

// The result shares one number space between exit codes and error codes, so only 0 has a single
// meaning: the command ran and succeeded.
uint32_t RunSystemctl(const std::vector<std::string>& args) {
    ChildSpec job;
    job.argv = Command(args);
    job.inheritOutput = true;
    // The child writes to the same output, so text still in our stdio buffers would otherwise
    // appear after the command's own lines.
    std::fflush(nullptr);
    const ChildResult r = RunChild(job, kSystemctlTimeoutMs);
    // A failed start that carries no error code must not come back as 0, which callers read as
    // success.
    if (!r.started) return r.error != 0 ? r.error : kErrorFileNotFound;
    if (r.timedOut) return kErrorTimeout;
    // A negative exit code would turn into a huge number in the cast below.
    if (r.exitCode < 0) return kErrorGenFailure;
    return static_cast<uint32_t>(r.exitCode);
}

// Matches whole lower-case words, so the caller strips trailing blanks first. No text at all
// counts as Stopped.
UnitState UnitStateFromText(const std::string& text) {
    if (text == "inactive" || text == "failed" || text.empty()) return UnitState::Stopped;
    if (text == "deactivating") return UnitState::StopPending;
    if (text == "active" || text == "activating" || text == "reloading" || text == "refreshing")
        return UnitState::Running;
    return UnitState::Unknown;
}

bool QueryUnitState(UnitState& state, uint32_t& error) {
    // is-active prints the state and exits non-zero unless active, so the
    // printed word is what counts.
    const std::string out = MakeTempFile("/tmp", "SVC");
    if (out.empty()) {
        error = GetLastError();
        return false;
    }
    ChildSpec job;
    job.argv = Command({"is-active", kUnitFileName});
    job.stdoutFile = out;
    const ChildResult r = RunChild(job, kSystemctlTimeoutMs);
    std::string word;
    {
        // The inner block closes the file before it is unlinked. If nothing was printed, word
        // stays empty.
        std::ifstream in(out);
        std::getline(in, word);
    }
    ::unlink(out.c_str());
    // state is left untouched on failure; the temporary file is already gone by now.
    if (!r.started || r.timedOut) {
        error = !r.started ? (r.error != 0 ? r.error : kErrorFileNotFound) : kErrorTimeout;
        return false;
    }
    while (!word.empty() && (word.back() == '\r' || word.back() == ' ')) word.pop_back();
    state = UnitStateFromText(word);
    error = 0;
    return true;
}

}  // namespace qelta
