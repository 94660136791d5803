// The watch on the close codes of the server's frames.
#include "lwCloseCodeWatch.h"

#include <algorithm>

namespace lw::detail {

namespace {

constexpr int kCloseOpcode = 8;
constexpr int kBadGateway = 1014;
constexpr int kNormal = 1000;       // 0x03E8: the same first byte as 1014 (0x03F6)
constexpr int kOnTheWireNever = 1005;  // 0x03ED: refused by Beast
constexpr int kFirstUnassignable = 5000;

}  // namespace

void lwCloseCodeWatch::Take(char* data, size_t size) {
  codeHigh_ = nullptr;  // the bytes of an earlier read are Beast's already
  TakeMore(data, size);
}

void lwCloseCodeWatch::TakeMore(char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (inPayload_) {
      // Whole stretches of payload that hold no close code are skipped at once.
      if (!closeFrame_ || masked_ || payloadAt_ >= 2) {
        const uint64_t skip = std::min<uint64_t>(payloadSize_ - payloadAt_, size - i);
        payloadAt_ += skip;
        i += static_cast<size_t>(skip) - 1;
      } else {
        TakePayloadByte(data[i]);
      }
      if (payloadAt_ == payloadSize_) inPayload_ = false;
      continue;
    }
    TakeHeaderByte(static_cast<unsigned char>(data[i]));
  }
}

void lwCloseCodeWatch::TakeHeaderByte(unsigned char byte) {
  header_[headerHave_++] = byte;
  if (headerHave_ == 2) {
    const unsigned length = header_[1] & 0x7F;
    masked_ = (header_[1] & 0x80) != 0;
    headerSize_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + (masked_ ? 4 : 0);
  }
  if (headerHave_ < 2 || headerHave_ < headerSize_) return;
  const unsigned length = header_[1] & 0x7F;
  if (length < 126) {
    payloadSize_ = length;
  } else {
    payloadSize_ = 0;
    for (size_t k = 2; k < (length == 126 ? 4u : 10u); ++k) payloadSize_ = (payloadSize_ << 8) | header_[k];
  }
  closeFrame_ = (header_[0] & 0x0F) == kCloseOpcode;
  if (closeFrame_) peerCode_.reset();
  headerHave_ = 0;
  headerSize_ = 2;
  payloadAt_ = 0;
  inPayload_ = payloadSize_ > 0;
}

void lwCloseCodeWatch::TakePayloadByte(char& byte) {
  const int value = static_cast<unsigned char>(byte);
  if (payloadAt_++ == 0) {
    codeHigh_ = &byte;
    codeHighValue_ = value;
    return;
  }
  const int code = (codeHighValue_ << 8) | value;
  peerCode_ = code;
  if (code == kBadGateway) {
    byte = static_cast<char>(kNormal & 0xFF);
  } else if (code >= kFirstUnassignable && codeHigh_) {
    *codeHigh_ = static_cast<char>(kOnTheWireNever >> 8);
    byte = static_cast<char>(kOnTheWireNever & 0xFF);
  }
  codeHigh_ = nullptr;
}

}  // namespace lw::detail
