# Graph search: breadth-first searches with a set of the nodes visited and
# a queue walked by position, over a grid of open and blocked cells (int
# nodes, each node's neighbours built as a list) and over a graph of named
# places (string nodes, their neighbours in a dict).

W = 160
H = 160
SEARCHES = 36
PLACES = 6000
TRIPS = 160


# The cells, row by row, with a blocked border, so that every neighbour of
# an open cell lies inside the grid.
def cell(id):
    x = id % W
    y = id // W
    return x > 0 and y > 0 and x < W - 1 and y < H - 1 and (x * 7 + y * 13) % 11 != 0 and (x * y) % 17 != 3


OPEN = [cell(id) for id in range(W * H)]


# The number of open cells reached from `start`, and the sum of their
# distances from it.
def search(start):
    visited = {start}
    queue = [start]
    dist = [0]
    head = 0
    total = 0
    while head < len(queue):
        node = queue[head]
        d = dist[head]
        head += 1
        total += d
        for next in [node - W, node - 1, node + 1, node + W]:
            if OPEN[next] and next not in visited:
                visited.add(next)
                queue.append(next)
                dist.append(d + 1)
    return [len(visited), total]


# Each place leads to three others, picked by a fixed rule.
def roads():
    out = {}
    for i in range(PLACES):
        out[f"place{i}"] = [f"place{(i * 7 + 1) % PLACES}", f"place{(i * 13 + 5) % PLACES}", f"place{(i + 1) % PLACES}"]
    return out


# How many steps from `start` to `to`, or -1 when it cannot be reached.
def steps(map, start, to):
    seen = {start}
    queue = [start]
    dist = [0]
    head = 0
    while head < len(queue):
        place = queue[head]
        d = dist[head]
        head += 1
        if place == to:
            return d
        for next in map.get(place, []):
            if next not in seen:
                seen.add(next)
                queue.append(next)
                dist.append(d + 1)
    return -1


reached = 0
sum = 0
for s in range(SEARCHES):
    start = (W // 2 + s % 12) * W + W // 2 + s * 3
    if OPEN[start]:
        found = search(start)
        reached += found[0]
        sum = (sum + found[1]) % 1000000007
map = roads()
trips = 0
for t in range(TRIPS):
    trips += steps(map, f"place{t * 37}", f"place{(t * 1009 + 4001) % PLACES}")
print(f"reached = {reached}, sum = {sum}, trips = {trips}")
