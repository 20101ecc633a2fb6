# A tree of records: built recursively, then summed and measured.

DEPTH = 14
ROUNDS = 20


class Node:
    __slots__ = ("value", "kids")

    def __init__(self, value, kids):
        self.value = value
        self.kids = kids


def build(depth, seed):
    if depth == 0:
        return Node(seed % 100, [])
    else:
        return Node(seed % 100, [build(depth - 1, seed * 2 + 1), build(depth - 1, seed * 2 + 2)])


def sum_(n):
    s = n.value
    for k in n.kids:
        s += sum_(k)
    return s


def height(n):
    h = 0
    for k in n.kids:
        d = height(k)
        if d > h:
            h = d
    return h + 1


total = 0
for r in range(ROUNDS):
    t = build(DEPTH, r)
    total += sum_(t) + height(t)
print(f"total = {total}")
