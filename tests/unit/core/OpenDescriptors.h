// OpenDescriptors - how many files under a directory this process holds
// open, unnamed ones included ("dir/#inode (deleted)" in /proc/self/fd):
// the only trace an unnamed file leaves while it lives.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace qelta::testing_support {

inline size_t OpenDescriptorsIn(const std::string& dir) {
  size_t n = 0;
  for (const DirEntry& e : ListFiles("/proc/self/fd", "*")) {
    char target[4096];
    const ssize_t len = ::readlink(("/proc/self/fd/" + e.name).c_str(), target, sizeof target - 1);
    if (len > 0 && std::string_view(target, size_t(len)).substr(0, dir.size() + 1) == dir + "/") ++n;
  }
  return n;
}

}  // namespace qelta::testing_support
