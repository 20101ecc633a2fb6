# Sieve and prefix sums: arrays filled with `for _ in`, then scanned.

LIMIT = 600000
ROUNDS = 4

total = 0
for _ in range(ROUNDS):
    composite = []
    for _ in range(LIMIT + 1):
        composite.append(False)
    p = 2
    while p * p <= LIMIT:
        if not composite[p]:
            m = p * p
            while m <= LIMIT:
                composite[m] = True
                m += p
        p += 1
    prefix = [0]
    count = 0
    for i in range(1, LIMIT + 1):
        if i > 1 and not composite[i]:
            count += 1
        prefix.append(count)
    probe = 0
    for k in range(1000):
        hi = (k * 7919) % LIMIT + 1
        lo = (k * 104729) % hi
        probe += prefix[hi] - prefix[lo]
    total += probe + count
print(f"total = {total}")
