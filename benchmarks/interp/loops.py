# Integer arithmetic in nested `for` and `while` loops.

N = 2300

total = 0
for i in range(N):
    j = 0
    while j < N:
        total = (total + i * j + (i * 7 + j * 3) % 11) % 1000000007
        j += 1
print(f"total = {total}")
