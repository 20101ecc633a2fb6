-- N-body: five bodies under gravity, stepped in floats. Each step rebuilds
-- the bodies with their new velocities, then their positions; the energy
-- before and after is printed.

local STEPS = 60000
local PI = 3.141592653589793
local SOLAR_MASS = 4.0 * PI * PI
local DAYS_PER_YEAR = 365.24

-- The shortest text that reads back as `x`, in plain notation with at least
-- one fractional digit, as CPython and Quarn print a float of this size.
local function show(x)
    for p = 1, 17 do
        local s = string.format("%." .. p .. "e", x)
        if tonumber(s) == x then
            local e = tonumber(string.match(s, "e([-+]%d+)$"))
            local d = p - e
            if d < 1 then d = 1 end
            return string.format("%." .. d .. "f", x)
        end
    end
    return string.format("%.17g", x)
end

local function body(x, y, z, vx, vy, vz, mass)
    return { x = x, y = y, z = z, vx = vx, vy = vy, vz = vz, mass = mass }
end

local function sqrt(x)
    if x >= 0.0 then return math.sqrt(x) end
    return 0.0
end

local function planet(x, y, z, vx, vy, vz, mass)
    return body(x, y, z, vx * DAYS_PER_YEAR, vy * DAYS_PER_YEAR, vz * DAYS_PER_YEAR, mass * SOLAR_MASS)
end

-- The sun takes the momentum that leaves the system at rest.
local function offset_momentum(bodies)
    local px, py, pz = 0.0, 0.0, 0.0
    for _, b in ipairs(bodies) do
        px = px + b.vx * b.mass
        py = py + b.vy * b.mass
        pz = pz + b.vz * b.mass
    end
    local out = bodies
    local sun = out[1]
    out[1] = body(sun.x, sun.y, sun.z, -px / SOLAR_MASS, -py / SOLAR_MASS, -pz / SOLAR_MASS, sun.mass)
    return out
end

local function energy(bodies)
    local e = 0.0
    local n = #bodies
    for i = 1, n do
        local a = bodies[i]
        e = e + 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz)
        for j = i + 1, n do
            local b = bodies[j]
            local dx = a.x - b.x
            local dy = a.y - b.y
            local dz = a.z - b.z
            e = e - a.mass * b.mass / sqrt(dx * dx + dy * dy + dz * dz)
        end
    end
    return e
end

local function advance(bodies, dt)
    local bs = bodies
    local n = #bs
    for i = 1, n do
        for j = i + 1, n do
            local a = bs[i]
            local b = bs[j]
            local dx = a.x - b.x
            local dy = a.y - b.y
            local dz = a.z - b.z
            local d2 = dx * dx + dy * dy + dz * dz
            local mag = dt / (d2 * sqrt(d2))
            local ma = a.mass * mag
            local mb = b.mass * mag
            bs[i] = body(a.x, a.y, a.z, a.vx - dx * mb, a.vy - dy * mb, a.vz - dz * mb, a.mass)
            bs[j] = body(b.x, b.y, b.z, b.vx + dx * ma, b.vy + dy * ma, b.vz + dz * ma, b.mass)
        end
    end
    for i = 1, n do
        local b = bs[i]
        bs[i] = body(b.x + dt * b.vx, b.y + dt * b.vy, b.z + dt * b.vz, b.vx, b.vy, b.vz, b.mass)
    end
    return bs
end

local bodies = offset_momentum({
    body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, SOLAR_MASS),
    planet(4.841431442464721, -1.1603200440274284, -0.10362204447112311,
           0.001660076642744037, 0.007699011184197404, -0.0000690460016972063, 0.0009547919384243266),
    planet(8.34336671824458, 4.124798564124305, -0.4035234171143214,
           -0.002767425107268624, 0.004998528012349172, 0.000023041729757376393, 0.0002858859806661308),
    planet(12.894369562139131, -15.111151401698631, -0.22330757889265573,
           0.002964601375647616, 0.0023784717395948095, -0.000029658956854023756, 0.00004366244043351563),
    planet(15.379697114850917, -25.919314609987964, 0.17925877295037118,
           0.0026806777249038932, 0.001628241700382423, -0.00009515922545197159, 0.000051513890204661145),
})
print("energy before = " .. show(energy(bodies)))
for _ = 1, STEPS do
    bodies = advance(bodies, 0.01)
end
print("energy after = " .. show(energy(bodies)))
