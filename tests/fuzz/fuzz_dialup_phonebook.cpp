// fuzz_dialup_phonebook - the dial-up layer's phone-book file: parsing never
// overruns, every entry it keeps has a name and a password variable that is
// a plain name, and the server knows each entry by the name the
// configuration wizard offers for it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dialup/PhoneBook.h"
#include "wizard/PhoneBook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qelta::PhoneBook book = qelta::ParsePhoneBook(text);
    const std::vector<std::string> offered = qelta::ParsePhoneBookEntries(text);
    size_t next = 0;
    for (const auto& e : book.entries) {
        if (e.name.empty() || e.passwordEnv.find('=') != std::string::npos) {
            std::fprintf(stderr, "phonebook harness: bad entry kept\n");
            std::abort();
        }
        while (next < offered.size() && offered[next] != e.name) ++next;
        if (next == offered.size()) {
            std::fprintf(stderr, "phonebook harness: entry \"%s\" is not one the wizard offers\n", e.name.c_str());
            std::abort();
        }
    }
    return 0;
}
