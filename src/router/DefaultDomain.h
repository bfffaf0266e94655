// DefaultDomain - the domain given to unqualified addresses.
//
// GetDefaultDomain reads the DefaultDomain setting of the current settings
// snapshot. When that is empty the machine's host name (fetched once per
// run) stands in, and is published into the settings so later readers see
// it there. The publish takes ConfigLock only if it is free at once: this
// is called with ParseLock held, and ConfigLock comes before ParseLock, so
// waiting for it could deadlock; a skipped publish is retried next call.
#pragma once

#include <string>
#include <string_view>

namespace qelta {

std::string GetDefaultDomain();

// The address unchanged when it holds "@", else address + "@" + GetDefaultDomain().
std::string QualifyAddress(std::string_view address);

// For the header rewriter: a non-empty address without "@" gets "@" and the
// DefaultDomain setting (nothing when that is empty). True when changed.
bool AddDefaultDomain(std::string& address);

}  // namespace qelta
