// The page "/viewsource" shows: a file's text, HTML-escaped, between a head naming the file and
// the page's end. It is made a piece at a time from the open file, so a connection holds one
// piece (escaped, at most a few times kFileBytesPerPiece) and never the whole page, however
// slowly its client reads; the server asks for the next piece once the last one is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lwOpenFile.h"

namespace lw::detail {

class SourceView {
 public:
  static constexpr std::size_t kFileBytesPerPiece = 8 * 1024;

  // `file` is open on a regular file of `size` bytes; `title` names it on the page.
  SourceView(std::shared_ptr<const OpenFile> file, uint64_t size, std::string_view title);

  // Replaces `piece` with the next part of the page: the head first, then the file's bytes, then
  // the end. False when the page is complete (piece empty), or when the file could not be read
  // as far as its size said (it shrank meanwhile: Failed()).
  bool NextPiece(std::string& piece);
  bool Failed() const { return failed_; }

 private:
  enum class Step { Head, Text, End, Done };

  std::shared_ptr<const OpenFile> file_;
  uint64_t size_;
  uint64_t offset_ = 0;
  std::string title_;  // escaped
  Step step_ = Step::Head;
  bool failed_ = false;
  std::string raw_;  // the file's bytes of the current piece
};

}  // namespace lw::detail
