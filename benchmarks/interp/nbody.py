# N-body: five bodies under gravity, stepped in floats. Each step rebuilds
# the bodies with their new velocities, then their positions; the energy
# before and after is printed.

import math

STEPS = 60000
PI = 3.141592653589793
SOLAR_MASS = 4.0 * PI * PI
DAYS_PER_YEAR = 365.24


class Body:
    __slots__ = ("x", "y", "z", "vx", "vy", "vz", "mass")

    def __init__(self, x, y, z, vx=0.0, vy=0.0, vz=0.0, mass=0.0):
        self.x = x
        self.y = y
        self.z = z
        self.vx = vx
        self.vy = vy
        self.vz = vz
        self.mass = mass


def sqrt(x):
    return math.sqrt(x) if x >= 0.0 else 0.0


def planet(x, y, z, vx, vy, vz, mass):
    return Body(x, y, z, vx * DAYS_PER_YEAR, vy * DAYS_PER_YEAR, vz * DAYS_PER_YEAR, mass * SOLAR_MASS)


# The sun takes the momentum that leaves the system at rest.
def offset_momentum(bodies):
    px = 0.0
    py = 0.0
    pz = 0.0
    for b in bodies:
        px += b.vx * b.mass
        py += b.vy * b.mass
        pz += b.vz * b.mass
    out = bodies
    sun = out[0]
    out[0] = Body(sun.x, sun.y, sun.z, -px / SOLAR_MASS, -py / SOLAR_MASS, -pz / SOLAR_MASS, sun.mass)
    return out


def energy(bodies):
    e = 0.0
    n = len(bodies)
    for i in range(n):
        a = bodies[i]
        e += 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz)
        for j in range(i + 1, n):
            b = bodies[j]
            dx = a.x - b.x
            dy = a.y - b.y
            dz = a.z - b.z
            e -= a.mass * b.mass / sqrt(dx * dx + dy * dy + dz * dz)
    return e


def advance(bodies, dt):
    bs = bodies
    n = len(bs)
    for i in range(n):
        for j in range(i + 1, n):
            a = bs[i]
            b = bs[j]
            dx = a.x - b.x
            dy = a.y - b.y
            dz = a.z - b.z
            d2 = dx * dx + dy * dy + dz * dz
            mag = dt / (d2 * sqrt(d2))
            ma = a.mass * mag
            mb = b.mass * mag
            bs[i] = Body(a.x, a.y, a.z, a.vx - dx * mb, a.vy - dy * mb, a.vz - dz * mb, a.mass)
            bs[j] = Body(b.x, b.y, b.z, b.vx + dx * ma, b.vy + dy * ma, b.vz + dz * ma, b.mass)
    for i in range(n):
        b = bs[i]
        bs[i] = Body(b.x + dt * b.vx, b.y + dt * b.vy, b.z + dt * b.vz, b.vx, b.vy, b.vz, b.mass)
    return bs


bodies = offset_momentum([
    Body(0.0, 0.0, 0.0, mass=SOLAR_MASS),
    planet(4.841431442464721, -1.1603200440274284, -0.10362204447112311,
           0.001660076642744037, 0.007699011184197404, -0.0000690460016972063, 0.0009547919384243266),
    planet(8.34336671824458, 4.124798564124305, -0.4035234171143214,
           -0.002767425107268624, 0.004998528012349172, 0.000023041729757376393, 0.0002858859806661308),
    planet(12.894369562139131, -15.111151401698631, -0.22330757889265573,
           0.002964601375647616, 0.0023784717395948095, -0.000029658956854023756, 0.00004366244043351563),
    planet(15.379697114850917, -25.919314609987964, 0.17925877295037118,
           0.0026806777249038932, 0.001628241700382423, -0.00009515922545197159, 0.000051513890204661145),
])
print(f"energy before = {energy(bodies)!r}")
for _ in range(STEPS):
    bodies = advance(bodies, 0.01)
print(f"energy after = {energy(bodies)!r}")
