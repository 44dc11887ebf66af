"""Radix-64 text of the connection request: base-64 with '.' and '_' in
places 62 and 63 and no padding; the text length alone gives the byte count."""

ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._"
_REVERSE = bytes(ALPHABET.index(b) if b in ALPHABET else 0 for b in range(256))


def encode(data):
    """Returns the text for `data` (4 characters per 3 bytes, 2 or 3 for a tail)."""
    out = bytearray()
    for i in range(0, len(data) - len(data) % 3, 3):
        b0, b1, b2 = data[i], data[i + 1], data[i + 2]
        out += bytes((ALPHABET[b0 >> 2], ALPHABET[((b0 & 3) << 4) | (b1 >> 4)],
                      ALPHABET[((b1 & 15) << 2) | (b2 >> 6)], ALPHABET[b2 & 63]))
    tail = len(data) % 3
    if tail == 1:
        b0 = data[-1]
        out += bytes((ALPHABET[b0 >> 2], ALPHABET[(b0 & 3) << 4]))
    elif tail == 2:
        b0, b1 = data[-2], data[-1]
        out += bytes((ALPHABET[b0 >> 2], ALPHABET[((b0 & 3) << 4) | (b1 >> 4)],
                      ALPHABET[(b1 & 15) << 2]))
    return bytes(out)


def decode(text):
    """Returns the bytes of `text`; characters outside the alphabet count as 0
    and a single leftover character is dropped."""
    out = bytearray()
    s = [_REVERSE[c] for c in text]
    full = len(s) - len(s) % 4
    for i in range(0, full, 4):
        s0, s1, s2, s3 = s[i:i + 4]
        out += bytes((((s0 << 2) | (s1 >> 4)) & 0xFF, ((s1 << 4) | (s2 >> 2)) & 0xFF,
                      ((s2 << 6) | s3) & 0xFF))
    rest = s[full:]
    if len(rest) >= 2:
        out.append(((rest[0] << 2) | (rest[1] >> 4)) & 0xFF)
    if len(rest) == 3:
        out.append(((rest[1] << 4) | (rest[2] >> 2)) & 0xFF)
    return bytes(out)
