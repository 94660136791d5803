"""The known-bytes pattern of the sandbox servers: byte i is (i * 7 + 3) & 0xff.

testkit/include/lwKnownBytes.h is the same pattern for the C++ tests.
"""


def known_bytes(size, offset=0):
    """size bytes of the pattern, starting at byte offset of it."""
    return bytes(((offset + i) * 7 + 3) & 0xFF for i in range(size))
