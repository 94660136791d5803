// Feeds arbitrary bytes to the FTP reply parser line by line, and reads the fields of every
// reply it completes, as the client would; each listing format gets the same bytes as data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lwFTPListing.h"
#include "lwFTPReply.h"
#include "lwFTPReplyParser.h"

using namespace lw::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  lwFTPReplyParser parser(20);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (parser.Feed(line) != lwFTPReplyParser::Step::Complete) continue;
    const lwFTPReply reply = parser.Take();
    const std::string text = reply.Text();
    (void)lwParsePasvPort(text);
    (void)lwParseEpsvPort(text);
    (void)lwParseQuotedDirectory(text);
    (void)lwParseFeatures(reply);
  }

  for (const auto format : {lwFTPListing::Format::Mlsd, lwFTPListing::Format::List}) {
    lwFTPListing listing(format, 256, 64);
    if (listing.Add(bytes)) listing.Finish();
  }
  return 0;
}
