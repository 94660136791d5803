// Assembles FTP replies from their lines (RFC 959 section 4.2): a single line "ddd text", or a
// first line "ddd-text", any lines, and a last line "ddd text" with the same code. Limits the
// lines of one reply, so a server cannot make a reply grow without end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lwFTPReply.h"

namespace lw::detail {

class lwFTPReplyParser {
 public:
  enum class Step {
    NeedMore,      // a multi-line reply has begun; feed the next line
    Complete,      // Take() gives the reply
    Malformed,     // the line cannot start a reply; Problem() says why
    TooManyLines,  // the reply went past the line limit
  };

  explicit lwFTPReplyParser(size_t lineLimit) : lineLimit_(lineLimit) {}

  // One line without its CR LF. After Complete, Malformed or TooManyLines the next line starts
  // a new reply.
  Step Feed(std::string_view line);
  lwFTPReply Take();
  const std::string& Problem() const { return problem_; }

 private:
  Step StartReply(std::string_view line);
  Step Fail(Step step, std::string problem);

  size_t lineLimit_;
  lwFTPReply reply_;
  bool inReply_ = false;
  std::string problem_;
};

}  // namespace lw::detail
