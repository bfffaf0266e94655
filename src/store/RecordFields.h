// RecordFields - fixed-width fields of the scrambled record files.
//
// A text field holds at most width - 1 characters followed by NUL padding;
// a field without a NUL (a damaged record) still yields width - 1 characters,
// so a text never grows past its limit. Numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelta {

// A field's place in a record image; width 0 means the layout lacks it.
struct FieldSpan {
    uint16_t offset = 0;
    uint16_t width = 0;
};

// The entry for `version` in a table of record layouts (each with a
// `version` member), or nullptr for a version the table lacks.
template <class Layout, size_t N>
const Layout* FindLayout(const Layout (&layouts)[N], uint32_t version) {
    for (const Layout& l : layouts) {
        if (l.version == version) return &l;
    }
    return nullptr;
}

inline std::string ReadTextField(const uint8_t* rec, FieldSpan f) {
    if (f.width == 0) return {};
    const char* p = reinterpret_cast<const char*>(rec + f.offset);
    size_t n = 0;
    while (n + 1 < f.width && p[n] != '\0') ++n;
    return std::string(p, n);
}

inline void WriteTextField(uint8_t* rec, FieldSpan f, std::string_view text) {
    if (f.width == 0) return;
    const size_t n = text.size() < f.width - 1u ? text.size() : f.width - 1u;
    for (size_t i = 0; i < f.width; ++i) {
        rec[f.offset + i] = i < n ? static_cast<uint8_t>(text[i]) : 0;
    }
}

inline uint32_t ReadNumberField(const uint8_t* rec, FieldSpan f) {
    uint32_t v = 0;
    for (size_t i = f.width; i > 0; --i) v = (v << 8) | rec[f.offset + i - 1];
    return v;
}

inline void WriteNumberField(uint8_t* rec, FieldSpan f, uint32_t v) {
    for (size_t i = 0; i < f.width; ++i) {
        rec[f.offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

}  // namespace qelta
