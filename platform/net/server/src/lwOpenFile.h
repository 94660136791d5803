// An open file's descriptor, closed when the last of its holders lets it go: the router's lookup
// cache and every connection still sending the file share one descriptor, so sending a cached
// file costs neither an open() nor a dup().
#pragma once

#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace lw::detail {

class OpenFile {
 public:
  explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
  ~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int Descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

// Opens `path` for reading when it is a regular file: its descriptor, with its size and time of
// last change, or -1. A FIFO, socket or device is refused without waiting: the open does not
// block (a FIFO's would wait for a writer, on an I/O thread) and the kind is checked on the
// descriptor opened, not on the name.
int OpenRegularFile(const char* path, uint64_t& size, std::time_t& modified);

}  // namespace lw::detail
