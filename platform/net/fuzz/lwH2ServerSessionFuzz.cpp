// The server's HTTP/2 session on arbitrary bytes from a client. The first byte picks the
// limits (header list, body, streams at once), how requests are answered (at once or one piece
// later; a body of none, a few bytes or more than a window) and whether the client preface
// with an empty SETTINGS frame is put in front (so that the fuzzer reaches the frames after
// it); the second seeds the pieces the bytes arrive in. After every piece the output is taken,
// as the connection does. What must hold: no crash; a request handed out keeps to the header
// and body limits; no more streams are open, nor more body bytes held, than allowed; what is
// taken out per piece is bounded; and at the end the stream time-outs reset whatever is left,
// leaving no deadline.
#include <cstdint>
#include <string>
#include <vector>

#include "lwFuzzCheck.h"
#include "lwH2ServerSession.h"

using namespace lw::detail;

namespace {

constexpr std::string_view kPreface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\x04\0\0\0\0\0", 33);

H2Response Answer(uint8_t flags) {
  static constexpr std::size_t kBodies[] = {0, 5, 70000, 0};
  H2Response response;
  response.fields = {{"content-type", "text/plain"}};
  const std::size_t body = kBodies[(flags >> 4) & 3];
  response.hasBody = ((flags >> 4) & 3) != 3;
  response.content.assign(body, 'b');
  response.fields.emplace_back("content-length", std::to_string(body));
  return response;
}

std::size_t HeaderListSize(const lwServerRequest& request) {
  std::size_t size = request.Method.size() + request.Target.size() + 2 * 32;
  for (const auto& [name, value] : request.Headers) size += name.size() + value.size() + 32;
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const uint8_t seed = data[1];
  std::string wire(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (flags & 0x80) wire.insert(0, kPreface);

  H2ServerSession::Limits limits;
  limits.headerLimit = (flags & 1) ? 512 : 16 * 1024;
  limits.bodyLimit = (flags & 2) ? 16 : 1024 * 1024;
  limits.maxStreams = (flags & 4) ? 2 : 100;
  const bool answerLater = (flags & 8) != 0;
  H2ServerSession session(limits);

  std::string output;
  std::vector<int32_t> waiting;  // answered one piece later
  std::size_t at = 0;
  uint32_t state = seed * 2654435761u + 1;
  while (at < wire.size()) {
    state = state * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(seed == 0 ? wire.size() : 1 + (state >> 16) % 128, wire.size() - at);
    const bool alive = session.Receive(reinterpret_cast<const uint8_t*>(wire.data()) + at, piece);
    at += piece;
    for (int32_t id : waiting) session.Respond(id, Answer(flags));
    waiting.clear();
    for (int32_t id : session.TakeReady()) {
      H2ServerSession::Stream* stream = session.Find(id);
      if (stream == nullptr) continue;  // reset in the same piece that completed it
      if (stream->refusal != 0) {
        LW_FUZZ_CHECK(stream->refusal == 413 || stream->refusal == 431 || stream->refusal == 503);
        session.Respond(id, Answer(flags));
        continue;
      }
      const lwServerRequest request = session.TakeRequest(*stream, "127.0.0.1");
      LW_FUZZ_CHECK(request.Body.size() <= limits.bodyLimit);
      LW_FUZZ_CHECK(HeaderListSize(request) <= limits.headerLimit + 4 * 32);
      LW_FUZZ_CHECK(request.Version == "HTTP/2.0");
      if (answerLater) {
        waiting.push_back(id);
      } else {
        session.Respond(id, Answer(flags));
      }
    }
    LW_FUZZ_CHECK(session.OpenStreams() <= limits.maxStreams);
    LW_FUZZ_CHECK(session.BufferedBodies() <= H2ServerSession::kBodyBudget * limits.bodyLimit);
    output.clear();
    session.TakeOutput(output, 1 << 20);
    LW_FUZZ_CHECK(output.size() <= (1 << 20) + 64 * 1024);
    session.TakeFinished();
    if (!alive) break;
  }
  // Whatever is left open runs out of time.
  const auto later = H2ServerSession::Clock::now() + std::chrono::hours(1);
  session.ExpireStreams(later, std::chrono::seconds(10), std::chrono::seconds(10));
  output.clear();
  session.TakeOutput(output, 1 << 20);
  LW_FUZZ_CHECK(!session.NextDeadline(std::chrono::seconds(10), std::chrono::seconds(10)));
  for (const H2Finished& finished : session.TakeFinished()) {
    LW_FUZZ_CHECK(finished.status == 0 || (finished.status >= 200 && finished.status <= 999));
  }
  return 0;
}
