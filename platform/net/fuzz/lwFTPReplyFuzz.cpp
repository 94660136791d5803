// The FTP reply parser on arbitrary bytes, cut into lines as the line reader cuts them: every
// completed reply must carry its code on its first and last line and stay within the line
// limit, and the fields read out of it must be sane. The same bytes as listing data must give
// entries within the limits, the same whether they arrive whole or in two pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lwFTPListing.h"
#include "lwFTPReply.h"
#include "lwFTPReplyParser.h"
#include "lwFuzzCheck.h"

using namespace lw::detail;

namespace {

constexpr size_t kLinesLimit = 20;
constexpr size_t kListingLineLimit = 256;
constexpr size_t kListingEntries = 64;
constexpr size_t kListingBytes = 4096;

void CheckReply(const lwFTPReply& reply) {
  LW_FUZZ_CHECK(reply.code >= 100 && reply.code <= 599);
  LW_FUZZ_CHECK(!reply.lines.empty() && reply.lines.size() <= kLinesLimit);
  const std::string code = std::to_string(reply.code);
  LW_FUZZ_CHECK(reply.lines.front().starts_with(code));
  const std::string& last = reply.lines.back();
  LW_FUZZ_CHECK(last.starts_with(code));
  // A single-line reply has no separate last line to check. Otherwise the code must be followed by
  // a blank or nothing, since "ddd-" does not close a reply; the size test comes first so that
  // last[3] is a real character.
  LW_FUZZ_CHECK(reply.lines.size() == 1 || last.size() == 3 || last[3] == ' ');

  const std::string text = reply.Text();
  // Port 0 cannot be connected to, so a parser must give no port rather than 0.
  if (const auto port = lwParsePasvPort(text)) LW_FUZZ_CHECK(*port != 0);
  if (const auto port = lwParseEpsvPort(text)) LW_FUZZ_CHECK(*port != 0);
  if (const auto directory = lwParseQuotedDirectory(text)) LW_FUZZ_CHECK(directory->size() < text.size());
  if (const auto size = lwParseSizeReply(reply)) LW_FUZZ_CHECK(reply.code == 213 && std::to_string(*size).size() < text.size());
  if (const auto size = lwParseTransferSize(reply.FirstLine()))
    LW_FUZZ_CHECK(reply.FirstLine().find(std::to_string(*size)) != std::string::npos);
  for (const std::string& feature : lwParseFeatures(reply)) {
    LW_FUZZ_CHECK(!feature.empty() && feature.find(' ') == std::string::npos);
  }
}

std::vector<std::string> Listing(lwFTPListing::Format format, std::string_view first, std::string_view second,
                                 bool& ok) {
  lwFTPListing listing(format, kListingLineLimit, kListingEntries, kListingBytes);
  // Stops at the first failure: Finish runs only when both pieces were accepted. The checks below
  // hold for the entries of a failed listing too.
  ok = listing.Add(first) && listing.Add(second) && listing.Finish();
  LW_FUZZ_CHECK(listing.Entries().size() <= kListingEntries);
  size_t held = 0;
  for (const std::string& entry : listing.Entries()) {
    LW_FUZZ_CHECK(!entry.empty() && entry.size() <= kListingLineLimit + 40);
    LW_FUZZ_CHECK(entry.find('\n') == std::string::npos);
    held += entry.size();
  }
  LW_FUZZ_CHECK(held <= kListingBytes);
  // The limit counts the bytes fed, not just those kept as entries: 4097 bytes must fail even if
  // they yield few entries or none.
  if (first.size() + second.size() > kListingBytes) LW_FUZZ_CHECK(!ok);
  return listing.Entries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  lwFTPReplyParser parser(kLinesLimit);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack its LF. npos + 1 would wrap to 0 and leave rest unchanged, so the
    // loop would never end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Takes off one CR at most: "a\r\r\n" is fed as "a\r". Empty lines are fed too, as text inside
    // an open reply and as a malformed start outside one.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto step = parser.Feed(line);
    // Take empties the parser's reply, so each completed reply is checked once. One still open
    // when the input ends is not checked.
    if (step == lwFTPReplyParser::Step::Complete) CheckReply(parser.Take());
    if (step == lwFTPReplyParser::Step::Malformed || step == lwFTPReplyParser::Step::TooManyLines)
      LW_FUZZ_CHECK(!parser.Problem().empty());
  }

  for (const auto format : {lwFTPListing::Format::Mlsd, lwFTPListing::Format::List}) {
    bool wholeOk = false;
    bool splitOk = false;
    const auto whole = Listing(format, bytes, {}, wholeOk);
    // Cuts at the middle byte, which may fall inside a line or between CR and LF: 5 bytes arrive
    // as 2 and 3, a single byte as an empty piece and then itself.
    const auto split = Listing(format, bytes.substr(0, size / 2), bytes.substr(size / 2), splitOk);
    LW_FUZZ_CHECK(wholeOk == splitOk);
    // The check above makes wholeOk stand for both runs. After a failure only the failure itself
    // has to match, not the entries gathered before it.
    if (wholeOk) LW_FUZZ_CHECK(whole == split);
  }
  return 0;
}
