# Sorting: pseudo-random integers sorted in natural order and by a key.

N = 700000
P = 5000000007


def checksum(xs):
    total = 0
    for i in range(len(xs)):
        total = (total + xs[i] * (i % 7 + 1)) % P
    return total


seed = 42
xs = []
for i in range(N):
    seed = (seed * 1103515245 + 12345) % 2147483648
    xs.append(seed % 1000000)
ascending = sorted(xs)
by_key = sorted(xs, key=lambda x: (x % 1000) * 1000000 + x)
print(f"min = {ascending[0]}, max = {ascending[N - 1]}")
print(f"ascending = {checksum(ascending)}, by key = {checksum(by_key)}")
