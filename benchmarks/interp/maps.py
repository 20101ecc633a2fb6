# Maps: string keys counted with insert and lookups, then summed.

N = 1700000

counts = {}
for i in range(N):
    key = f"k{(i * 7919) % 5003}"
    counts[key] = counts.get(key, 0) + i % 13
hits = 0
total = 0
for i in range(N):
    key = f"k{i % 6000}"
    if key in counts:
        hits += 1
        total = (total + counts.get(key, 0)) % 1000000007
print(f"keys = {len(counts)}, hits = {hits}, sum = {total}")
