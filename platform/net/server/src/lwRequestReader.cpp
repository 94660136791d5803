// The request reader: the head is gathered whole (it is small and bounded), checked for the
// shapes that let a front end and this server disagree on where a request ends, and parsed by
// Beast; the body, by length or chunked, is framed here, byte-exact and bounded.
#include "lwRequestReader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <algorithm>
#include <limits>
#include <vector>

namespace lw::detail {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Turns a stream of bytes, cut at arbitrary points, into one request or a refusal. Feed passes
// bytes to FeedHead until the blank line is found; TakeHead then validates the head and chooses
// between no body, a counted body and a chunked one, which FeedBody and FeedChunked collect. The
// state decides who gets the next byte, and pending_ serves first the head and later the chunk
// lines, so it must be emptied between uses. Once Done, TakeRequest hands the request out, and
// Reset must come before the next one.
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Strips only space and tab, the optional white space of HTTP fields. The result is a view into
// the caller's text.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The comma-separated list of every field of that name, trimmed, empty members left out.
std::vector<std::string> ListOf(const http::request<http::empty_body>& head, http::field name) {
  std::vector<std::string> members;
  for (auto range = head.equal_range(name); range.first != range.second; ++range.first) {
    std::string_view value = range.first->value();
    while (!value.empty()) {
      std::size_t comma = value.find(',');
      std::string_view member = Trimmed(value.substr(0, comma));
      if (!member.empty()) members.emplace_back(member);
      // Without a comma the member above was the whole rest, and the empty view ends the loop.
      // "gzip, , chunked" gives two members.
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  return members;
}

// A line of a head or trailer that begins with a space or tab continues the line before it
// (obs-fold): refused, since servers in front of this one may join or split it differently.
bool HasFoldedLine(std::string_view head) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();
       at = head.find("\r\n", at + 2)) {
    if (head[at + 2] == ' ' || head[at + 2] == '\t') return true;
  }
  return false;
}

// A line feed without the carriage return before it, at `from` or later.
bool HasBareLineFeed(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('\n', from); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    // The byte before may have come with an earlier piece, so the text must be the whole buffer
    // and not just the new bytes.
    if (at == 0 || text[at - 1] != '\r') return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

RequestReader::RequestReader(const lwServerOptions& options) : options_(options) {}

// Every field that one request sets is put back here; a new field must be added, or it leaks into
// the connection's next request.
void RequestReader::Reset() {
  state_ = State::Head;
  started_ = false;
  pending_.clear();
  head_ = {};
  target_.clear();
  body_.clear();
  chunked_ = false;
  expectsContinue_ = false;
  keepAlive_ = false;
  remaining_ = 0;
  step_ = BodyStep::SizeLine;
  skipped_ = 0;
  trailerSize_ = 0;
  refusalStatus_ = 0;
  refusalReason_.clear();
}

std::size_t RequestReader::Feed(std::string_view bytes) {
  // The head takes at most its limit at a time (empty lines before it are dropped as they
  // come), so a long run of bytes may take several steps.
  std::size_t used = 0;
  // Each pass takes at least one byte, so the loop ends. A refusal stops it, and later calls take
  // nothing until Reset.
  while (used < bytes.size() && (state_ == State::Head || state_ == State::Body)) {
    used += state_ == State::Head ? FeedHead(bytes.substr(used)) : FeedBody(bytes.substr(used));
  }
  return used;
}

void RequestReader::Refuse(int status, std::string reason) {
  state_ = State::Refused;
  refusalStatus_ = status;
  refusalReason_ = std::move(reason);
}

std::size_t RequestReader::FeedHead(std::string_view bytes) {
  const std::size_t limit = options_.headerLimit;
  std::size_t before = pending_.size();
  // The limit does not count the four closing bytes. The min() keeps the unsigned subtraction from
  // wrapping. One byte more than the room is taken, so that an oversized head can be noticed: with
  // a limit of 100 and nothing pending, up to 105 bytes.
  const std::size_t room = limit + kHeadEnd.size() - std::min(limit + kHeadEnd.size(), before);
  const std::size_t taken = std::min(bytes.size(), room + 1);
  pending_.append(bytes.substr(0, taken));
  std::size_t used = taken;

  // Empty lines before the request line are ignored (a client may send one after a body).
  std::size_t lead = 0;
  while (pending_.compare(lead, 2, "\r\n") == 0) lead += 2;
  if (lead > 0) {
    pending_.erase(0, lead);
    // Keeps `before` pointing at the first new byte after the erase; it is 0 when an empty line
    // was split between two calls.
    before = before > lead ? before - lead : 0;
    skipped_ += lead;
    // Dropped lines no longer count in pending_, so they have their own total across calls;
    // otherwise a client could send them without end.
    if (skipped_ > limit) {
      Refuse(400, "The request could not be understood.");
      return used;
    }
  }
  // A lone CR may be the first half of another empty line, so the request does not count as
  // started yet.
  if (pending_.empty() || pending_ == "\r") return used;
  started_ = true;

  // Bytes searched earlier are skipped, except the last three, which may hold the start of a split
  // terminator: with 50 bytes before, the search starts at 47.
  const std::size_t end = pending_.find(kHeadEnd, before >= 3 ? before - 3 : 0);
  const std::size_t headLength = end == std::string::npos ? pending_.size() : end + kHeadEnd.size();
  // Only the head is checked, because the bytes after it may be body data, where a bare line feed
  // is legal.
  if (HasBareLineFeed(std::string_view(pending_).substr(0, headLength), before)) {
    Refuse(400, "Lines of a request end in CR LF.");
    return used;
  }
  if (end == std::string::npos) {
    if (pending_.size() > limit) Refuse(431, "The request header is larger than this server accepts.");
    return used;
  }
  // The surplus came with this call, since an earlier end would have been found then. If 60 bytes
  // were taken and the head ends 10 before the last, `used` becomes 50, and those 10 are read
  // again as body or left to the next request.
  used -= pending_.size() - headLength;  // what follows the head is the body's
  pending_.resize(headLength);
  TakeHead(headLength);
  if (state_ == State::Body) used += FeedBody(bytes.substr(used));
  return used;
}

void RequestReader::TakeHead(std::size_t headLength) {
  if (headLength > options_.headerLimit + kHeadEnd.size()) {
    return Refuse(431, "The request header is larger than this server accepts.");
  }
  if (HasFoldedLine(std::string_view(pending_).substr(0, headLength - 2))) {
    return Refuse(400, "Header fields continued on a further line are not accepted.");
  }
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(headLength + 1, std::numeric_limits<std::uint32_t>::max())));
  parser.body_limit(boost::none);  // the body limit is this reader's to apply (413, not 400)
  beast::error_code ec;
  parser.put(boost::asio::buffer(pending_.data(), headLength), ec);
  if (ec == http::error::need_more) ec = {};
  if (ec || !parser.is_header_done()) return Refuse(400, "The request could not be understood.");
  const bool chunkedByParser = parser.chunked();
  const auto length = parser.content_length();
  head_ = parser.release();
  pending_.clear();

  const unsigned version = head_.version();
  const std::size_t hosts = head_.count(http::field::host);
  if (hosts > 1 || (version == 11 && hosts == 0)) {
    return Refuse(400, "A request names its host in exactly one Host field.");
  }

  const std::vector<std::string> codings = ListOf(head_, http::field::transfer_encoding);
  if (head_.count(http::field::transfer_encoding) > 0) {
    if (version == 10) return Refuse(400, "HTTP/1.0 requests carry no Transfer-Encoding.");
    if (codings.empty() || !beast::iequals(codings.back(), "chunked")) {
      return Refuse(400, "A request body's last transfer coding must be chunked.");
    }
    if (codings.size() != 1) return Refuse(501, "This server decodes no transfer coding but chunked.");
    if (head_.count(http::field::content_length) > 0) {
      return Refuse(400, "A request carries either Content-Length or Transfer-Encoding, not both.");
    }
    chunked_ = true;
  } else if (chunkedByParser) {
    return Refuse(400, "The request could not be understood.");
  }

  std::string_view target = head_.target();
  if (!target.empty() && target.front() == '/') {
    target_ = target;
  } else if (target.size() > 7 && (beast::iequals(target.substr(0, 7), "http://") ||
                                   (target.size() > 8 && beast::iequals(target.substr(0, 8), "https://")))) {
    // Absolute form (a request meant for a proxy, which servers must accept as well): the
    // path and query are what is served.
    std::string_view rest = target.substr(target.find("://") + 3);
    std::size_t pathStart = rest.find_first_of("/?");
    if (pathStart == 0) return Refuse(400, "The request target names no host.");
    std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    target_ = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  } else if (target == "*" && head_.method() == http::verb::options) {
    target_ = target;
  } else {
    return Refuse(400, "The request target is neither a path nor an absolute address.");
  }

  // An HTTP/1.0 client cannot know an interim answer, so its expectation is ignored (RFC 9110,
  // 10.1.1).
  expectsContinue_ = head_.version() == 11 && beast::iequals(head_[http::field::expect], "100-continue");
  keepAlive_ = head_.keep_alive();
  if (chunked_) {
    state_ = State::Body;
    step_ = BodyStep::SizeLine;
    return;
  }
  const uint64_t bodyLength = length.value_or(0);
  if (bodyLength > options_.bodyLimit) {
    return Refuse(413, "The request body is larger than this server accepts.");
  }
  remaining_ = bodyLength;
  state_ = bodyLength > 0 ? State::Body : State::Done;
}

std::size_t RequestReader::FeedBody(std::string_view bytes) {
  if (chunked_) return FeedChunked(bytes);
  // The minimum is taken in 64 bits; it is at most bytes.size(), so the cast loses nothing.
  const std::size_t taken = static_cast<std::size_t>(std::min<uint64_t>(remaining_, bytes.size()));
  body_.append(bytes.substr(0, taken));
  remaining_ -= taken;
  if (remaining_ == 0) state_ = State::Done;
  return taken;
}

// Walks through size line, data and the CR LF after it, over and over, until a size of 0 leads to
// the trailer. step_ and pending_ carry the position between calls, so input may break off at any
// byte.
std::size_t RequestReader::FeedChunked(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && state_ == State::Body) {
    std::string_view rest = bytes.substr(used);
    if (step_ == BodyStep::Data) {
      const std::size_t taken = static_cast<std::size_t>(std::min<uint64_t>(remaining_, rest.size()));
      body_.append(rest.substr(0, taken));
      remaining_ -= taken;
      used += taken;
      if (remaining_ == 0) step_ = BodyStep::DataEnd;
      continue;
    }
    if (step_ == BodyStep::DataEnd) {
      // Taken byte by byte, since CR and LF may arrive in different calls; pending_ is empty when
      // this step begins.
      pending_ += rest.front();
      ++used;
      if (pending_ == "\r") continue;
      if (pending_ != "\r\n") return Refuse(400, "Chunk data must end in CR LF."), used;
      pending_.clear();
      step_ = BodyStep::SizeLine;
      continue;
    }
    // A chunk-size line or a trailer line, gathered whole within the framing limit.
    const std::size_t lineEnd = rest.find('\n');
    const std::size_t taken = lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1;
    // The trailer's lines share one budget. Each was checked against what was left, so
    // trailerSize_ never passes the limit and the subtraction cannot wrap.
    const std::size_t budget = step_ == BodyStep::Trailer ? kFramingLimit - trailerSize_ : kFramingLimit;
    if (pending_.size() + taken > budget) {
      return Refuse(413, "The request's chunk framing is larger than this server accepts."), used + taken;
    }
    pending_.append(rest.substr(0, taken));
    used += taken;
    if (lineEnd == std::string_view::npos) continue;
    if (pending_.size() < 2 || pending_[pending_.size() - 2] != '\r') {
      return Refuse(400, "Lines of a request end in CR LF."), used;
    }
    // A view into pending_, which must therefore stay unchanged until the line has been handled.
    std::string_view line(pending_.data(), pending_.size() - 2);
    if (step_ == BodyStep::SizeLine) {
      if (!ChunkSizeLine(line)) return used;
    } else if (line.empty()) {
      // The empty line closes the trailer and with it the body.
      state_ = State::Done;
    } else if (line.front() == ' ' || line.front() == '\t' || line.find(':') == std::string_view::npos) {
      return Refuse(400, "A trailer field could not be understood."), used;
    } else {
      trailerSize_ += pending_.size();  // trailer fields are dropped: the head's fields count
    }
    pending_.clear();
  }
  return used;
}

// Reads "1A;x=y" as 26 and ignores the extension. Returns false after refusing; otherwise it sets
// remaining_ and the next step.
bool RequestReader::ChunkSizeLine(std::string_view line) {
  uint64_t size = 0;
  std::size_t digits = 0;
  while (digits < line.size() && HexDigit(line[digits]) >= 0) {
    // Another digit shifts the size by four bits, so any of the top four being set would be lost.
    // Leading zeros do no harm.
    if (size > (std::numeric_limits<uint64_t>::max() >> 4)) {
      Refuse(413, "The request body is larger than this server accepts.");
      return false;
    }
    size = (size << 4) | static_cast<uint64_t>(HexDigit(line[digits]));
    ++digits;
  }
  std::string_view extension = Trimmed(line.substr(digits));
  bool controls = std::any_of(line.begin(), line.end(), [](char c) {
    // The cast keeps bytes from 128 up out of the control range where char is signed.
    return (static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127;
  });
  if (digits == 0 || controls || (!extension.empty() && extension.front() != ';')) {
    Refuse(400, "A chunk-size line could not be understood.");
    return false;
  }
  // Compares with the room left instead of adding, since the sum could overflow: with a limit of
  // 100 and 90 bytes read, a chunk of 11 is refused.
  if (size > options_.bodyLimit - std::min<uint64_t>(options_.bodyLimit, body_.size())) {
    Refuse(413, "The request body is larger than this server accepts.");
    return false;
  }
  remaining_ = size;
  step_ = size == 0 ? BodyStep::Trailer : BodyStep::Data;
  return true;
}

// Call it once per request: the body is moved out, while the head stays, so KeepAlive() and
// Version() still answer until Reset.
lwServerRequest RequestReader::TakeRequest(const std::string& remoteAddress) {
  lwServerRequest request;
  request.Method = std::string(head_.method_string());
  request.Target = target_;
  request.Version = head_.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  request.Headers.reserve(std::distance(head_.begin(), head_.end()));
  for (const auto& field : head_) {
    request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.Body = std::move(body_);
  // A moved-from string has an unspecified value; this makes it empty for certain.
  body_ = std::string();
  request.RemoteAddress = remoteAddress;
  return request;
}

}  // namespace lw::detail
