// Opening a file to serve.
#include "lwOpenFile.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace lw::detail {

int OpenRegularFile(const char* path, uint64_t& size, std::time_t& modified) {
  // O_NONBLOCK changes nothing for a regular file's reads; it only keeps the open itself from
  // waiting.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(info.st_size);
  modified = info.st_mtime;
  return fd;
}

}  // namespace lw::detail
