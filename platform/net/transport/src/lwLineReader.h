// Lines of a line protocol (FTP replies) read from a byte source: each ends with CRLF (a bare
// LF is taken as well, as many servers send it), is at most a limit long, and must be whole by
// a deadline however slowly its bytes arrive. Bytes after a line are kept for the next one.
#pragma once

#include <cstddef>
#include <string>

#include "lwByteSource.h"
#include "lwErrorState.h"
#include "lwLimits.h"

namespace lw::detail {

class lwLineReader {
 public:
  explicit lwLineReader(lwByteSource& source, size_t lineLimit = kLineLimit);

  // The next line without its line end. Fails with LineTooLong when more than the limit
  // arrives without a line end, ReadTimeout when the line is not whole by the deadline (or a
  // read gets nothing within the source's read time-out), ClosedEarly when the stream ends
  // first (a last line without its line end is not handed out). After LineTooLong the
  // stream is out of step with the peer: close it.
  lwFailure ReadLine(std::string& line, const lwDeadline& deadline);

  // Bytes received after the last line handed out.
  size_t Buffered() const { return pending_.size(); }
  // Forgets them (e.g. before a TLS handshake starts on the same connection).
  void Discard() { pending_.clear(); }

 private:
  bool TakeLine(std::string& line);

  lwByteSource& source_;
  size_t limit_;
  std::string pending_;
};

}  // namespace lw::detail
