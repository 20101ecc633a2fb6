-- Sets from literals: small sets of strings built, joined and tested.

local N = 2000000

local function set_of(...)
    local s, n = {}, 0
    for _, v in ipairs({ ... }) do
        if not s[v] then
            s[v] = true
            n = n + 1
        end
    end
    return s, n
end

local colours = { "red", "green", "blue", "cyan", "black" }
local hits, sizes = 0, 0
for i = 0, N - 1 do
    local warm = set_of("red", "orange", "yellow")
    local mine, n = set_of(colours[i % 5 + 1], colours[(i * 3) % 5 + 1], "white")
    if warm[colours[i % 5 + 1]] then
        hits = hits + 1
    end
    if mine["blue"] then
        hits = hits + 2
    end
    sizes = sizes + n
end
print(string.format("hits = %d, sizes = %d", hits, sizes))
