// WorkerThreads - the server's worker threads, counted so shutdown can wait
// for them.
//
// Session, client and helper threads are started here instead of with a
// bare std::thread. Each runs detached; an exception that escapes its body
// is logged at level -1 and ends only that thread. Shutdown waits for the
// running ones within a bound and learns which did not end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelta {

// False (last error set) when the thread cannot be created.
bool StartWorkerThread(std::string kind, std::function<void()> body);

// Number of worker threads still running.
size_t RunningWorkerThreads();

// Waits up to ms (on the Clock) for every worker to end; returns the kinds
// of those still running (empty when all ended).
std::vector<std::string> WaitForWorkerThreads(uint32_t ms);

}  // namespace qelta
