# Word counting: a map of 100,000 short string keys, counted and read back.

N = 600000
KEYS = 100000

counts = {}
seed = 7
for _ in range(N):
    seed = (seed * 1103515245 + 12345) % 2147483648
    word = f"w{seed % KEYS}"
    counts[word] = counts.get(word, 0) + 1
most = 0
once = 0
for k in range(KEYS):
    c = counts.get(f"w{k}", 0)
    if c > most:
        most = c
    if c == 1:
        once += 1
print(f"distinct = {len(counts)}, most = {most}, once = {once}")
