# Text: lines built from fields, joined, split apart again and parsed.

ROWS = 2000
ROUNDS = 480

total = 0
nbytes = 0
for r in range(ROUNDS):
    lines = []
    for i in range(ROWS):
        lines.append(f"row{i},{(i * 31 + r) % 97},name{i % 13}")
    text = "\n".join(lines)
    nbytes += len(text.encode())
    for line in text.split("\n"):
        fields = line.split(",")
        total += len(fields[1]) + len(fields[2])
        if fields[2] == "name7":
            total += 1
print(f"total = {total}, bytes = {nbytes}")
