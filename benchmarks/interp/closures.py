# Closures: functions that capture values, made, composed and called.

N = 1300000
P = 1000000007


def make_adder(n):
    return lambda x: x + n


def compose(f, g):
    return lambda x: g(f(x))


adders = [make_adder(k) for k in range(10)]
total = 0
for i in range(N):
    scale = i % 5 + 1
    f = compose(adders[i % 10], lambda x: x * scale)
    g = compose(f, adders[(i * 3) % 10])
    total = (total + g(i)) % P
print(f"total = {total}")
