// StoreBox - the error boxes of the user and mapping files.
//
// Their texts have no string-table numbers, so the box is formatted here and
// shown the way ErrorBox shows one: caption "QELTA Error", a warning icon,
// and the text logged as "Error: %.450s\n" at level 0.
#pragma once

namespace qelta {

void StoreErrorBox(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qelta
