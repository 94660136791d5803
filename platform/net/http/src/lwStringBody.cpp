#include "lwStringBody.h"

#include <sys/mman.h>

#include <cstdint>

namespace lw::detail {

void lwAdviseLargeBuffer(void* data, size_t size) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (size < 8 * kHugePage) return;  // small bodies: not worth a system call
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  // Only advice: where the kernel has no huge pages, the buffer gets ordinary ones.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace lw::detail
