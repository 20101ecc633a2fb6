# Enums: values of unit and payload variants built and matched.

N = 700000


class Empty:
    __slots__ = ()


class Dot:
    __slots__ = ()


class Circle:
    __slots__ = ("r",)

    def __init__(self, r):
        self.r = r


class Rect:
    __slots__ = ("w", "h")

    def __init__(self, w, h):
        self.w = w
        self.h = h


EMPTY = Empty()
DOT = Dot()


def make(i):
    k = i % 7
    if k == 0:
        return EMPTY
    elif k == 1:
        return DOT
    elif k < 4:
        return Circle(i % 100)
    else:
        return Rect(i % 30, i % 50)


def area(s):
    match s:
        case Empty():
            return 0
        case Dot():
            return 1
        case Circle(r=r):
            return 3 * r * r
        case Rect(w=w, h=h):
            return w * h


total = 0
empties = 0
circles = 0
for i in range(N):
    s = make(i)
    total = (total + area(s)) % 1000000007
    match s:
        case Empty():
            empties += 1
        case Circle():
            circles += 1
        case _:
            pass
print(f"total = {total}, empties = {empties}, circles = {circles}")
