// fuzz_registry - the registry file reader against arbitrary bytes.
//
// Whatever the reader makes of the input, writing that tree out and reading
// it back must give the same text again; otherwise a save would slowly
// change settings nobody touched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    qelta::RegistryTree tree;
    std::string error;
    qelta::RegistryTree::Parse(text, tree, &error);
    std::string first = tree.Serialize();

    qelta::RegistryTree again;
    if (!qelta::RegistryTree::Parse(first, again, &error)) {
        std::fprintf(stderr, "own output rejected: %s\n", error.c_str());
        std::abort();
    }
    if (!error.empty()) {
        std::fprintf(stderr, "own output has a skipped line: %s\n", error.c_str());
        std::abort();
    }
    std::string second = again.Serialize();
    if (second != first) {
        std::fprintf(stderr, "serialization not stable:\n--- first\n%s\n--- second\n%s\n",
                     first.c_str(), second.c_str());
        std::abort();
    }
    return 0;
}
