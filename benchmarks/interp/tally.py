# Tally: records summarised through values that need statements: blocks
# with bindings, `if` and `match` whose branches hold statements, a
# value-collecting `for` and `loop` values, a call whose named arguments
# come out of order and a record built from a `match` value.

ROWS = 3000
ROUNDS = 400


class Row:
    __slots__ = ("id", "group", "score")

    def __init__(self, id, group, score):
        self.id = id
        self.group = group
        self.score = score


class Step:
    __slots__ = ("total", "over")

    def __init__(self, total, over):
        self.total = total
        self.over = over


def grade(score):
    band = score // 25
    if band == 0:
        return score % 3
    if band == 1:
        return 10
    if band == 2:
        return 20 + score % 2
    return 30


def weigh(score, bonus):
    return score * 2 + bonus


def summarise(rows, group):
    picked = []
    for r in rows:
        picked.append(weigh(bonus=grade(r.score), score=r.score) if r.group == group else 0)
    total = 0
    for v in picked:
        total += v
    bonus = total // 10 if total > 5000 else 0
    return total + bonus


def first_over(rows, limit):
    i = 0
    while True:
        if i >= len(rows):
            return -1
        if rows[i].score > limit:
            return i
        i += 1


rows = [Row(i, i % 7, (i * 37 + 11) % 101) for i in range(ROWS)]
checksum = 0
for round_ in range(ROUNDS):
    acc = 0
    for g in range(7):
        acc += summarise(rows, g)
    s = Step(over=first_over(rows, 90 + round_ % 10), total=acc)
    step = s.total + s.over
    checksum = (checksum * 31 + step) % 1000000007
print(f"rows = {len(rows)}, checksum = {checksum}")
