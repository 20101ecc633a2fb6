# Typed arrays across function boundaries: a sieve hands back its flags as
# a list of bools; later stages take them and hand on lists of ints and
# floats.

LIMIT = 3000000


def sieve(limit):
    flags = [True for _ in range(limit + 1)]
    flags[0] = False
    flags[1] = False
    i = 2
    while i * i <= limit:
        if flags[i]:
            m = i * i
            while m <= limit:
                flags[m] = False
                m += i
        i += 1
    return flags


def count_set(flags):
    n = 0
    for f in flags:
        if f:
            n += 1
    return n


def twins(flags):
    n = 0
    for i in range(3, len(flags) - 2):
        if flags[i] and flags[i + 2]:
            n += 1
    return n


def positions(flags):
    out = []
    for i in range(len(flags)):
        if flags[i]:
            out.append(i)
    return out


def gaps(ps):
    return [ps[i] - ps[i - 1] for i in range(1, len(ps))]


def widest(gs):
    best = 0
    for g in gs:
        if g > best:
            best = g
    return best


def ratios(ps, gs):
    return [float(gs[i]) / float(ps[i]) for i in range(len(gs))]


def total(xs):
    s = 0.0
    for x in xs:
        s += x
    return s


flags = sieve(LIMIT)
primes = positions(flags)
gs = gaps(primes)
print(f"primes = {count_set(flags)}, twins = {twins(flags)}, last = {primes[len(primes) - 1]}")
print(f"widest gap = {widest(gs)}, ratio sum = {total(ratios(primes, gs))!r}")
