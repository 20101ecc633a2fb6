# Sets: integer elements added, removed and tested.

N = 6500000

seen = set()
for i in range(N):
    seen.add((i * 7919) % 100003)
for i in range(N // 3):
    seen.discard(i * 3)
found = 0
for i in range(N):
    if i in seen:
        found += 1
print(f"size = {len(seen)}, found = {found}")
