// Built as C++23 for std::string::resize_and_overwrite, which lets a writer write into the
// string's spare capacity directly; the string's layout is the same in every language mode.
#include "lwStringFill.h"

namespace lw::detail {

size_t lwAppendInPlace(std::string& text, size_t room, const std::function<size_t(char*)>& write) {
  const size_t before = text.size();
  size_t wrote = 0;
  text.resize_and_overwrite(before + room, [&](char* data, size_t) {
    wrote = write(data + before);
    return before + wrote;
  });
  return wrote;
}

size_t lwReadOnto(std::string& text, size_t room, lwByteSource& source, error_code& ec) {
  return lwAppendInPlace(text, room,
                         [&](char* data) { return source.ReadMany(asio::buffer(data, room), ec); });
}

}  // namespace lw::detail
