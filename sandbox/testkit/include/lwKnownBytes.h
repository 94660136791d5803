// The known-bytes pattern of the test kit's servers: byte i of the sandbox site's /size bodies
// and of nginx's /big.bin is (i * 7 + 3) & 0xff. sandbox/knownbytes.py is the same pattern for
// the python servers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lwtest {

inline char KnownByte(std::size_t index) { return static_cast<char>((index * 7 + 3) & 0xff); }

// `size` bytes of the pattern, starting at byte `offset` of it.
inline std::string KnownBytes(std::size_t size, std::size_t offset = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = KnownByte(offset + i);
  return bytes;
}

// Empty when `bytes` is the pattern from its start; otherwise the first difference, as a test
// prints it ("byte 5 is 0x00, not 0x26").
inline std::string KnownBytesMismatch(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [](char byte) {
    auto value = static_cast<unsigned char>(byte);
    return std::string{'0', 'x', kHex[value >> 4], kHex[value & 0xf]};
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != KnownByte(i)) {
      return "byte " + std::to_string(i) + " is " + hex(bytes[i]) + ", not " + hex(KnownByte(i));
    }
  }
  return "";
}

// The same, and the length must be `size`.
inline std::string KnownBytesMismatch(std::string_view bytes, std::size_t size) {
  if (bytes.size() != size) {
    return std::to_string(bytes.size()) + " bytes instead of " + std::to_string(size);
  }
  return KnownBytesMismatch(bytes);
}

}  // namespace lwtest
