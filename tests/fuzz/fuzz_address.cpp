// fuzz_address - the address tokenizer, every extractor and both header
// rewriters over arbitrary header values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/AddressHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool installed = (qelta::harness::InstallAddressWorld(), true);
    (void)installed;
    if (size > 4096) return 0;   // header values are short; keep runs fast
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string fault = qelta::harness::RunAddressHarness(input);
    if (!fault.empty()) {
        std::fprintf(stderr, "address harness: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
