#pragma once
// The number of threads of this process, as the kernel lists them.
#include <dirent.h>

#include <cstddef>

namespace qirvo::test {

inline std::size_t threadCount() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace qirvo::test
