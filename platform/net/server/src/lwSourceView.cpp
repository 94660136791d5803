// The source page, piece by piece.
#include "lwSourceView.h"

#include <unistd.h>

#include <algorithm>

#include "lwHTMLText.h"

namespace lw::detail {

// The title is escaped once here, since the head puts it into the markup twice.
SourceView::SourceView(std::shared_ptr<const OpenFile> file, uint64_t size, std::string_view title)
    : file_(std::move(file)), size_(size), title_(HtmlEscape(title)) {}

bool SourceView::NextPiece(std::string& piece) {
  piece.clear();
  switch (step_) {
    case Step::Head:
      piece = "<!doctype html><html><head><title>" + title_ +
              "</title><link rel=stylesheet type=text/css href=/style.css></head>"
              "<body class=viewsource><h1>" + title_ + "</h1><pre class=source>";
      // An empty file skips Text, where a read of zero bytes would count as a failure.
      step_ = offset_ < size_ ? Step::Text : Step::End;
      return true;
    case Step::Text: {
      // Never reads past size_, even if the file has grown: 20000 bytes come as 8192, 8192 and
      // 3616.
      raw_.resize(static_cast<std::size_t>(std::min<uint64_t>(kFileBytesPerPiece, size_ - offset_)));
      const ssize_t got = ::pread(file_->Descriptor(), raw_.data(), raw_.size(), static_cast<off_t>(offset_));
      // Zero means the file ended before size_; the page then stops without its closing tags.
      if (got <= 0) {
        failed_ = true;
        step_ = Step::Done;
        return false;
      }
      // Advances by what was read, so a short read just leaves more for the next call.
      offset_ += static_cast<uint64_t>(got);
      AppendHtmlEscaped(piece, std::string_view(raw_.data(), static_cast<std::size_t>(got)));
      if (offset_ >= size_) step_ = Step::End;
      return true;
    }
    case Step::End:
      piece = "</pre></body></html>";
      step_ = Step::Done;
      return true;
    case Step::Done:
      return false;
  }
  return false;
}

}  // namespace lw::detail
