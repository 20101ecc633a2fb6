# Records: nominal records built, read field by field and passed to functions.

N = 1500000


class Vec:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x = x
        self.y = y


def add(a, b):
    return Vec((a.x + b.x) % 10007, (a.y + b.y) % 10009)


def step(v, p):
    return Vec((v.x * 3 + 1) % 1000, (v.y + p.x) % 1000)


p = Vec(1, 2)
v = Vec(3, 4)
dot = 0
for i in range(N):
    p = add(p, v)
    v = step(v, p)
    dot = (dot + p.x * v.y - p.y * v.x + 1000000000) % 1000000007
print(f"p = ({p.x}, {p.y}), v = ({v.x}, {v.y}), dot = {dot}")
