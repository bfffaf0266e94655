// TestIn - the TESTIN control command: PopIn.Tst routed as if it had just
// been downloaded from the first mail server.
#pragma once

namespace qelta {

// Builds a message from PopIn.Tst (its first 4 bytes, the number field,
// skipped) and routes it as mail from the provider. Nothing happens when
// the file is missing. False when it was not delivered whole.
bool RunTestIn();

}  // namespace qelta
