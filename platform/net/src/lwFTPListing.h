// A directory listing received on a data connection, turned into one printable entry per file or
// folder: MLSD lines (RFC 3659 section 7) become "type size modified name", LIST lines are kept
// as the server wrote them. Lines and entries are limited, so a listing cannot grow without end.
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

  lwFTPListing(Format format, size_t lineLimit, size_t entryLimit)
      : format_(format), lineLimit_(lineLimit), entryLimit_(entryLimit) {}

  // Bytes as they arrive, cut anywhere. False once a limit is passed (Problem() says which).
  bool Add(std::string_view bytes);
  // The end of the data: a last line without its line end counts too.
  bool Finish();
  const std::vector<std::string>& Entries() const { return entries_; }
  const std::string& Problem() const { return problem_; }

 private:
  bool AddLine(std::string_view line);

  Format format_;
  size_t lineLimit_;
  size_t entryLimit_;
  std::string partial_;
  std::vector<std::string> entries_;
  std::string problem_;
};

// "dir             - 2026-12-18 13:06:19 TEST" for "type=dir;modify=20261218130619; TEST".
// Nothing for the entries of the listed folder itself and its parent (cdir, pdir) and for a
// line without the blank that ends the facts.
std::optional<std::string> lwFormatMlsdEntry(std::string_view line);

}  // namespace lw::detail
