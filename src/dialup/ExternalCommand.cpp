// ExternalCommand - a command with a time limit on a worker thread.
#include "dialup/ExternalCommand.h"

#include <memory>

#include "core/ErrorText.h"
#include "core/Locks.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/WorkerThreads.h"
#include "dialup/DialUpTexts.h"
#include "platform/ChildProcess.h"
#include "platform/ErrorCode.h"

namespace qelta {
namespace {

namespace t = dialup_text;

// The wait result Windows gives for a time-out.
constexpr long kWaitTimeout = 258;

void RunCommandBody(const std::string& line, const std::string& workDir, uint32_t limitMs) {
    LogPrintf(1, t::kRunningCommand, line.c_str());
    ChildSpec job;
    job.argv = SplitCommandLine(line);
    job.workDir = workDir;
    ChildProcess child;
    if (job.argv.empty() || !child.Start(job)) {
        LogPrintf(-1, t::kFailedExtension, line.c_str());
        return;
    }
    if (!child.Wait(limitMs)) {
        LogPrintf(-1, t::kTerminatingExtension);
        child.Kill();
    }
}

}  // namespace

void RunExternalCommand(const std::string& commandLine, bool wait, uint32_t limitMs) {
    if (commandLine.empty()) return;
    auto done = std::make_shared<Event>(Event::Kind::ManualReset);
    const std::string workDir = GetSettings()->BasePath;
    if (!StartWorkerThread("external command", [commandLine, workDir, limitMs, done] {
            RunCommandBody(commandLine, workDir, limitMs);
            done->Set();
        })) {
        LogPrintf(-1, t::kFailedExternal, commandLine.c_str(), LastErrorText().c_str());
        return;
    }
    if (!wait) return;
    if (done->Wait(kExtensionWaitMs)) LogPrintf(0, t::kWaitSucceeded);
    else LogPrintf(0, t::kWaitFailed, kWaitTimeout);
}

}  // namespace qelta
