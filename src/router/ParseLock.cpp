// ParseLock - the process-wide lock of header-field parsing and routing.
//
// Created on first use; a function-local static is initialised exactly once
// even when several threads get here together.
#include "router/ParseLock.h"

namespace qelta {

std::recursive_mutex& ParseLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace qelta
