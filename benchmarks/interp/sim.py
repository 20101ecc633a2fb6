# Simulation: records with defaulted fields, updated by spreads each tick.

from dataclasses import dataclass, replace

N = 4000
TICKS = 60


@dataclass(frozen=True)
class Particle:
    id: int
    x: int = 0
    y: int = 0
    dx: int = 1
    dy: int = 1
    hits: int = 0


def tick(p):
    nx = p.x + p.dx
    ny = p.y + p.dy
    if nx < 0 or nx > 1000:
        return replace(p, dx=-p.dx, hits=p.hits + 1)
    elif ny < 0 or ny > 1000:
        return replace(p, dy=-p.dy, hits=p.hits + 1)
    else:
        return replace(p, x=nx, y=ny)


ps = []
for i in range(N):
    if i % 3 == 0:
        ps.append(Particle(id=i))
    else:
        ps.append(Particle(id=i, x=(i * 37) % 1000, y=(i * 91) % 1000, dx=i % 7 + 1, dy=i % 5 + 1))
for _ in range(TICKS):
    for i in range(N):
        ps[i] = tick(ps[i])
hits = 0
sx = 0
sy = 0
for p in ps:
    hits += p.hits
    sx += p.x
    sy += p.y
print(f"hits = {hits}, sx = {sx}, sy = {sy}")
