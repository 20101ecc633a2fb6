# Sets from literals: small sets of strings built, joined and tested.

N = 2000000

colours = ["red", "green", "blue", "cyan", "black"]
hits = 0
sizes = 0
for i in range(N):
    warm = {"red", "orange", "yellow"}
    mine = {colours[i % 5], colours[(i * 3) % 5], "white"}
    if colours[i % 5] in warm:
        hits += 1
    if "blue" in mine:
        hits += 2
    sizes += len(mine)
print(f"hits = {hits}, sizes = {sizes}")
