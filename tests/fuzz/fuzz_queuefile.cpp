// fuzz_queuefile - the queue-file type check, SkipToMessageText and the
// envelope reader over arbitrary file bytes, and round trips of files made
// by the writers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/QueueFileHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One scratch file per process, removed when the run ends.
    static const struct Scratch {
        std::string path = "/tmp/fuzz_queuefile." + std::to_string(getpid()) + ".TMP";
        ~Scratch() { unlink(path.c_str()); }
    } scratchFile;
    const std::string& scratch = scratchFile.path;
    if (size > 65536) return 0;
    std::string fault = qelta::harness::RunQueueFileHarness(
        std::string_view(reinterpret_cast<const char*>(data), size), scratch);
    if (!fault.empty()) {
        std::fprintf(stderr, "queue file harness: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
