// Follows the frames a WebSocket server sends, to read the code of its close frame before Beast
// judges it, and to mend the two codes Beast 1.81 judges otherwise than RFC 6455 and its
// registry:
//  - 1014 ("bad gateway", registered after the RFC) is refused by Beast as reserved. The watch
//    hands Beast 1000 in its place (the one byte that differs), so the close is taken as a
//    clean one; the code the peer sent stays in PeerCode() for what the library reports.
//  - Codes of 5000 and more are taken by Beast, which then echoes them. No peer may send them
//    (RFC 6455 7.4.2), so the watch hands Beast 1005 in their place, a code Beast refuses: it
//    then fails the connection as the RFC asks, with a close frame of code 1002. This needs both
//    bytes of the code in Beast's hands at once: when a read ends between them, the stream under
//    Beast reads on into the same buffer before it hands the bytes on (AwaitsCodeEnd). A code
//    split across two buffers anyway (the first ended a full one) is reported by PeerCode() all
//    the same, and the library then ends the connection without Beast's close frame.
// Server frames are never masked; a masked one is only skipped (Beast fails it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lw::detail {

class lwCloseCodeWatch {
 public:
  // Takes the next bytes of the frame stream, in place, mending a close code as above.
  void Take(char* data, size_t size);
  // True when the bytes taken end between the two bytes of a close code.
  bool AwaitsCodeEnd() const { return codeHigh_ != nullptr; }
  // Takes bytes that follow the latest ones in the same buffer: the first byte of a close code
  // among those can still be mended.
  void TakeMore(char* data, size_t size);

  // The code of the peer's latest close frame as it came on the wire; nothing before one came
  // (or when it came without a code).
  std::optional<int> PeerCode() const { return peerCode_; }
  // Whether the next byte starts a frame.
  bool AtFrameStart() const { return headerHave_ == 0 && !inPayload_; }

 private:
  void TakeHeaderByte(unsigned char byte);
  void TakePayloadByte(char& byte);

  // The frame header being read: its bytes so far and how many it has in all.
  unsigned char header_[14] = {};
  size_t headerHave_ = 0;
  size_t headerSize_ = 2;
  // The payload of the current frame: where in it the next byte is, and how long it is.
  bool inPayload_ = false;
  uint64_t payloadAt_ = 0;
  uint64_t payloadSize_ = 0;
  bool closeFrame_ = false;
  bool masked_ = false;
  char* codeHigh_ = nullptr;  // the first byte of the close code, while it is in this read
  int codeHighValue_ = 0;
  std::optional<int> peerCode_;
};

}  // namespace lw::detail
