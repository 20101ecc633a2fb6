# String building: interpolation, concatenation and joining.

N = 5000000

parts = []
line = ""
for i in range(N):
    line = line + f"{i % 10}"
    if i % 50 == 49:
        parts.append(f"[{i}] {line}")
        line = ""
text = "\n".join(parts)
print(f"pieces = {len(parts)}, bytes = {len(text.encode())}")
print(f"last = {parts[len(parts) - 1]}")
