# Printing: a million short lines, each one interpolated and written out.

N = 1000000

for i in range(N):
    print(f"line {i}")
