# Pipe stages: pipeline's work written as `|>` stages through module
# functions, lambdas and receiver methods.

from functools import reduce

SIZE = 2000
ROUNDS = 1600


def scale(x, r):
    return x * 3 + r


def is_odd(x):
    return x % 2 == 1


def add_mod(a, b):
    return (a + b) % 1000000007


xs = []
for i in range(SIZE):
    xs.append((lambda n: (n * 7919) % 10007)(i))
total = 0
for r in range(ROUNDS):
    scaled = list(map(lambda x: scale(x, r), xs))
    odd = list(filter(is_odd, scaled))
    sum_ = reduce(add_mod, odd, 0)
    top = sorted(odd, key=lambda x: -x)
    total = add_mod(add_mod(add_mod(total, sum_), top[0]), len(odd))
print(f"total = {total}")
