// The client's HTTP/2 session on arbitrary bytes from the server. The first byte picks the
// limits, which requests are open (one GET, three GETs, or a GET and a POST) and whether the
// server's SETTINGS frame is put in front (so that the fuzzer reaches the frames after it);
// the second seeds where the bytes break. Each input is fed whole and in seeded pieces, the
// session's output taken only before and after the input, and once more in pieces with the
// output taken after every piece (as the connection does: then what the client sent between
// pieces, a reset or a WINDOW_UPDATE, may rightly change the outcome). What must hold: no
// crash, with the same output points the outcome of every stream does not depend on the
// pieces, a body never passes the body limit, a header list never passes the header limit,
// and a stream that succeeded has a final status and the start line "HTTP/2 <status>".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lwFuzzCheck.h"
#include "lwH2Session.h"

using namespace lw::detail;

namespace {

struct Outcome {
  lwNetError error = lwNetError::None;
  int status = 0;
  std::string content;
  lwHTTPResponse::Fields fields;
  bool done = false;

  bool operator==(const Outcome& other) const {
    return error == other.error && done == other.done && status == other.status &&
           content == other.content && fields == other.fields;
  }
};

std::vector<Outcome> Run(uint8_t flags, uint8_t seed, const std::string& wire,
                         bool outputPerPiece) {
  static constexpr uint32_t kHeaderLimits[] = {kDefaultHeaderLimit, 1024};
  static constexpr uint64_t kBodyLimits[] = {kDefaultBodyLimit, 4096, 16, 0};
  const lwH2Session::Limits limits{kHeaderLimits[flags & 1]};
  const uint64_t bodyLimit = kBodyLimits[(flags >> 1) & 3];
  lwH2Session session(limits);
  const int requests = ((flags >> 3) & 1) ? 3 : 1;
  std::vector<std::shared_ptr<lwH2Stream>> streams;
  for (int i = 0; i < requests; ++i) {
    auto stream = std::make_shared<lwH2Stream>();
    stream->request.authority = "localhost";
    stream->bodyLimit = bodyLimit;
    stream->request.path = "/" + std::to_string(i);
    if (i == 1 && ((flags >> 4) & 1)) {
      stream->request.method = "POST";
      stream->request.hasBody = true;
      stream->request.contentType = "application/x-www-form-urlencoded";
      stream->request.body = std::string(70000, 'a');  // more than the first window
    }
    session.Submit(stream);
    streams.push_back(stream);
  }
  std::string output;
  session.TakeOutput(output, 1 << 20);

  size_t at = 0;
  uint32_t state = seed * 2654435761u + 1;
  while (at < wire.size() && session.Alive()) {
    state = state * 1103515245u + 12345u;
    const size_t piece = seed == 0 ? wire.size() : 1 + (state >> 16) % 64;
    const size_t size = std::min(piece, wire.size() - at);
    session.Receive(reinterpret_cast<const uint8_t*>(wire.data()) + at, size);
    at += size;
    if (outputPerPiece) {
      output.clear();
      session.TakeOutput(output, 1 << 20);
    }
  }
  output.clear();
  session.TakeOutput(output, 1 << 20);
  session.End(lwFail(lwNetError::ClosedEarly, "the input ended"));

  std::vector<Outcome> outcomes;
  for (const auto& stream : streams) {
    LW_FUZZ_CHECK(stream->closed);
    const lwHTTPResponse& response = *stream->response;
    LW_FUZZ_CHECK(response.Content.size() <= bodyLimit);
    uint64_t listSize = 0;
    for (const auto& [name, value] : response.HeaderFields()) listSize += name.size() + value.size() + 32;
    LW_FUZZ_CHECK(listSize <= limits.headerLimit);
    Outcome outcome;
    outcome.error = stream->failure.error;
    outcome.done = !stream->failure;
    if (outcome.done) {
      LW_FUZZ_CHECK(response.StatusCode >= 200 && response.StatusCode <= 599);
      LW_FUZZ_CHECK(response.StartLine == "HTTP/2 " + std::to_string(response.StatusCode));
      LW_FUZZ_CHECK(response.Version == "2");
      outcome.status = response.StatusCode;
      outcome.content = response.Content;
      outcome.fields = response.HeaderFields();
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const uint8_t seed = data[1];
  std::string wire(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (flags & 0x20) wire.insert(0, std::string("\0\0\0\x04\0\0\0\0\0", 9));  // empty SETTINGS
  const auto whole = Run(flags, 0, wire, false);
  const auto pieces = Run(flags, seed == 0 ? 1 : seed, wire, false);
  LW_FUZZ_CHECK(whole == pieces);
  Run(flags, seed == 0 ? 1 : seed, wire, true);
  return 0;
}
