// fuzz_phonebook - the phone-book file: parsing never overruns and every
// entry it keeps has a name and a password variable that is a plain name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dialup/PhoneBook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const qelta::PhoneBook book =
        qelta::ParsePhoneBook(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& e : book.entries) {
        if (e.name.empty() || e.passwordEnv.find('=') != std::string::npos) {
            std::fprintf(stderr, "phonebook harness: bad entry kept\n");
            std::abort();
        }
    }
    return 0;
}
