// fuzz_phonebook - the phone book's entry names over arbitrary text.
//
// Every name found is a whole section header of the input: non-empty, with no
// line break inside, and the names come out in the order of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wizard/PhoneBook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    for (const std::string& name : qelta::ParsePhoneBookEntries(text)) {
        if (name.empty() || name.find('\n') != std::string::npos) std::abort();
        const size_t at = text.find("[" + name + "]", from);
        if (at == std::string_view::npos) std::abort();
        from = at + name.size() + 2;
    }
    return 0;
}
