// fuzz_skiff - what a file transfer reads from the other installation's
// files: envelope recipients of its queue files, its request bytes, and
// the directory a stored "\<path>" setting names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clients/SkiffFiles.h"
#include "clients/SkiffServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string address = qelta::SkiffRecipient(input);
    if (address.size() > input.size()) std::abort();
    const std::string dir = qelta::SkiffDirectory(input);
    if (dir.empty() || dir.front() != '/' || dir.find('\\') != std::string::npos) std::abort();
    // Only a request of the right size costs a digest.
    if (size == qelta::kSkiffRequestSize &&
        qelta::SkiffRequestMatches(input, "bob", "b1") != (input == qelta::SkiffRequest("bob", "b1")))
        std::abort();
    return 0;
}
