-- A tree of records: built recursively, then summed and measured.

local DEPTH = 14
local ROUNDS = 20

local function build(depth, seed)
    if depth == 0 then
        return { value = seed % 100, kids = {} }
    else
        return { value = seed % 100, kids = { build(depth - 1, seed * 2 + 1), build(depth - 1, seed * 2 + 2) } }
    end
end

local function sum(n)
    local s = n.value
    for _, k in ipairs(n.kids) do
        s = s + sum(k)
    end
    return s
end

local function height(n)
    local h = 0
    for _, k in ipairs(n.kids) do
        local d = height(k)
        if d > h then h = d end
    end
    return h + 1
end

local total = 0
for r = 0, ROUNDS - 1 do
    local t = build(DEPTH, r)
    total = total + sum(t) + height(t)
end
print(string.format("total = %d", total))
