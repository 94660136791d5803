// Built as C++23 for std::string::resize_and_overwrite, which lets a read write into the
// string's spare capacity directly; the string's layout is the same in every language mode.
#include "lwStringFill.h"

namespace lw::detail {

size_t lwReadOnto(std::string& text, size_t room, lwByteSource& source, error_code& ec) {
  const size_t before = text.size();
  size_t got = 0;
  text.resize_and_overwrite(before + room, [&](char* data, size_t) {
    got = source.ReadMany(asio::buffer(data + before, room), ec);
    return before + got;
  });
  return got;
}

}  // namespace lw::detail
