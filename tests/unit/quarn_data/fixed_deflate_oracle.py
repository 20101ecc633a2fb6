"""A second, independent implementation of the deterministic fixed-Huffman
DEFLATE compressor, kept deliberately plain: no library reproduces its
choices, so the cross-check compares the C++ compressor's bytes with these on
random and adversarial inputs."""

LENGTH_BASES = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258]
LENGTH_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0]
DIST_BASES = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
              257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
              8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
              7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13]
WINDOW = 32768


class Bits:
    """Bits packed least significant first; Huffman codes go in reversed."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def put_code(self, code, count):
        rev = 0
        for i in range(count):
            if code & (1 << i):
                rev |= 1 << (count - 1 - i)
        self.put(rev, count)

    def done(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def symbol(bits, s):
    if s < 144:
        bits.put_code(0x30 + s, 8)
    elif s < 256:
        bits.put_code(0x190 + s - 144, 9)
    elif s < 280:
        bits.put_code(s - 256, 7)
    else:
        bits.put_code(0xC0 + s - 280, 8)


def last_at_most(bases, v):
    return max(i for i, b in enumerate(bases) if b <= v)


def match_cost(length, dist):
    li = last_at_most(LENGTH_BASES, length)
    di = last_at_most(DIST_BASES, dist)
    return (7 if 257 + li <= 279 else 8) + LENGTH_EXTRA[li] + 5 + DIST_EXTRA[di]


def three_byte_hash(data, p):
    v = (data[p] << 16) | (data[p + 1] << 8) | data[p + 2]
    return ((v * 0x1E35A7BD) & 0xFFFFFFFF) >> 16


def compress(data):
    n = len(data)
    heads = [-1] * 65536
    prev = [-1] * WINDOW
    owner = [-1] * WINDOW
    bits = Bits()
    bits.put(1, 1)
    bits.put(1, 2)

    def insert(p):
        if p + 3 > n:
            return
        h = three_byte_hash(data, p)
        prev[p % WINDOW] = heads[h]
        owner[p % WINDOW] = p
        heads[h] = p

    p = 0
    while p < n:
        best, best_d = 0, 0
        if p + 3 <= n:
            lowest = max(0, p - WINDOW)
            limit = min(258, n - p)
            c = heads[three_byte_hash(data, p)]
            seen = 0
            while c != -1 and c >= lowest and seen < 128:
                if owner[c % WINDOW] != c:
                    break
                if best == 0 or data[c + best] == data[p + best]:
                    k = 0
                    while k < limit and data[c + k] == data[p + k]:
                        k += 1
                    if k > best:
                        best, best_d = k, p - c
                        if k == limit:
                            break
                c = prev[c % WINDOW]
                seen += 1
        literal_cost = sum(8 if b <= 143 else 9 for b in data[p:p + best])
        if best >= 3 and match_cost(best, best_d) < literal_cost:
            li = last_at_most(LENGTH_BASES, best)
            symbol(bits, 257 + li)
            if LENGTH_EXTRA[li]:
                bits.put(best - LENGTH_BASES[li], LENGTH_EXTRA[li])
            di = last_at_most(DIST_BASES, best_d)
            bits.put_code(di, 5)
            if DIST_EXTRA[di]:
                bits.put(best_d - DIST_BASES[di], DIST_EXTRA[di])
            for q in range(p, p + best):
                insert(q)
            p += best
        else:
            symbol(bits, data[p])
            insert(p)
            p += 1
    symbol(bits, 256)
    return bits.done()


if __name__ == "__main__":
    assert compress(b"").hex() == "0300"
    assert compress(b"hello").hex() == "cb48cdc9c90700"
    assert compress(b"a" * 300).hex() == "4b1c05440300"
    assert compress(b"\xff" * 258).hex() == "fb3fe20100"
    print("ok")
