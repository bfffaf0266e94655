// ParseLock - the lock held while one header field is tokenized and its
// addresses are routed.
//
// Lock order: after ConfigLock, before ListLock and StoreLock. Recursive,
// as every lock of the server: routing a field may call GetFirstAddrSpec.
#pragma once

#include <mutex>

namespace qelta {

std::recursive_mutex& ParseLock();

}  // namespace qelta
