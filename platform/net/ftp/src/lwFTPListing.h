// A directory listing received on a data connection, turned into one printable entry per file or
// folder: MLSD lines (RFC 3659 section 7) become "type size modified name", LIST lines are kept
// as the server wrote them. Lines, entries and the whole listing in bytes are limited, so a
// listing cannot grow without end: the bytes received count against the byte limit, and so do
// the entries kept, each with what its string costs in memory besides its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw::detail {

class lwFTPListing {
 public:
  enum class Format { Mlsd, List };

  lwFTPListing(Format format, size_t lineLimit, size_t entryLimit, size_t byteLimit)
      : format_(format), lineLimit_(lineLimit), entryLimit_(entryLimit), byteLimit_(byteLimit) {}

  // Bytes as they arrive, cut anywhere. False once a limit is passed (Problem() says which).
  bool Add(std::string_view bytes);
  // The end of the data: a last line without its line end counts too.
  bool Finish();
  const std::vector<std::string>& Entries() const { return entries_; }
  // The entries, moved out (the listing is empty afterwards).
  std::vector<std::string> TakeEntries() { return std::move(entries_); }
  const std::string& Problem() const { return problem_; }

 private:
  bool AddLine(std::string_view line);

  Format format_;
  size_t lineLimit_;
  size_t entryLimit_;
  size_t byteLimit_;
  size_t received_ = 0;  // bytes of the listing so far
  size_t held_ = 0;      // memory the entries take
  std::string partial_;
  std::vector<std::string> entries_;
  std::string problem_;
};

// "dir             - 2026-12-18 13:06:19 TEST" for "type=dir;modify=20261218130619; TEST".
// Nothing for the entries of the listed folder itself and its parent (cdir, pdir) and for a
// line without the blank that ends the facts.
std::optional<std::string> lwFormatMlsdEntry(std::string_view line);

}  // namespace lw::detail
