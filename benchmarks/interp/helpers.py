# Array-valued helpers: functions taking and returning arrays, called in a loop.

SIZE = 1000
CALLS = 1800000


def total(xs):
    return xs[0] + xs[len(xs) - 1] + len(xs)


def bump(xs, i):
    xs[i % len(xs)] = xs[i % len(xs)] + 1
    return xs


xs = []
for i in range(SIZE):
    xs.append(i)
sum_ = 0
for i in range(CALLS):
    xs = bump(xs, i * 7)
    sum_ = (sum_ + total(xs)) % 1000000007
print(f"sum = {sum_}, first = {xs[0]}, last = {xs[SIZE - 1]}")
