-- Simulation: records with defaulted fields, updated by spreads each tick.

local N = 4000
local TICKS = 60

local function particle(f)
    return {
        id = f.id,
        x = f.x or 0,
        y = f.y or 0,
        dx = f.dx or 1,
        dy = f.dy or 1,
        hits = f.hits or 0,
    }
end

local function spread(p, f)
    local q = { id = p.id, x = p.x, y = p.y, dx = p.dx, dy = p.dy, hits = p.hits }
    for k, v in pairs(f) do q[k] = v end
    return q
end

local function tick(p)
    local nx = p.x + p.dx
    local ny = p.y + p.dy
    if nx < 0 or nx > 1000 then
        return spread(p, { dx = -p.dx, hits = p.hits + 1 })
    elseif ny < 0 or ny > 1000 then
        return spread(p, { dy = -p.dy, hits = p.hits + 1 })
    else
        return spread(p, { x = nx, y = ny })
    end
end

local ps = {}
for i = 0, N - 1 do
    if i % 3 == 0 then
        ps[#ps + 1] = particle({ id = i })
    else
        ps[#ps + 1] = particle({ id = i, x = (i * 37) % 1000, y = (i * 91) % 1000, dx = i % 7 + 1, dy = i % 5 + 1 })
    end
end
for _ = 1, TICKS do
    for i = 1, N do
        ps[i] = tick(ps[i])
    end
end
local hits, sx, sy = 0, 0, 0
for _, p in ipairs(ps) do
    hits = hits + p.hits
    sx = sx + p.x
    sy = sy + p.y
end
print(string.format("hits = %d, sx = %d, sy = %d", hits, sx, sy))
