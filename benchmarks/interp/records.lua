-- Records: nominal records built, read field by field and passed to functions.

local N = 1500000

local function Vec(x, y) return { x = x, y = y } end

local function add(a, b)
    return Vec((a.x + b.x) % 10007, (a.y + b.y) % 10009)
end

local function step(v, p)
    return Vec((v.x * 3 + 1) % 1000, (v.y + p.x) % 1000)
end

local p = Vec(1, 2)
local v = Vec(3, 4)
local dot = 0
for i = 0, N - 1 do
    p = add(p, v)
    v = step(v, p)
    dot = (dot + p.x * v.y - p.y * v.x + 1000000000) % 1000000007
end
print(string.format("p = (%d, %d), v = (%d, %d), dot = %d", p.x, p.y, v.x, v.y, dot))
