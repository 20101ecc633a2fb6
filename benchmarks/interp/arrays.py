# Arrays: a sieve of primes, indexed reads and writes, push and sum.

LIMIT = 2700000

composite = [False for i in range(LIMIT + 1)]
primes = []
i = 2
while i <= LIMIT:
    if not composite[i]:
        primes.append(i)
        m = i * i
        while m <= LIMIT:
            composite[m] = True
            m += i
    i += 1
total = 0
for p in primes:
    total = (total + p) % 1000000007
print(f"primes = {len(primes)}, largest = {primes[len(primes) - 1]}, sum = {total}")
