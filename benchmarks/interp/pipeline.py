# Closure pipeline: `map`, `filter`, `reduce` and `sortedBy` with lambdas.

from functools import reduce

SIZE = 2000
ROUNDS = 1600

xs = []
for i in range(SIZE):
    xs.append((i * 7919) % 10007)
total = 0
for r in range(ROUNDS):
    scaled = list(map(lambda x: x * 3 + r, xs))
    odd = list(filter(lambda x: x % 2 == 1, scaled))
    sum_ = reduce(lambda a, b: (a + b) % 1000000007, odd, 0)
    top = sorted(odd, key=lambda x: -x)
    total = (total + sum_ + top[0] + len(odd)) % 1000000007
print(f"total = {total}")
