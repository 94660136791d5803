// An open file's descriptor, closed when the last of its holders lets it go: the router's lookup
// cache and every connection still sending the file share one descriptor, so sending a cached
// file costs neither an open() nor a dup().
#pragma once

#include <unistd.h>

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

}  // namespace lw::detail
