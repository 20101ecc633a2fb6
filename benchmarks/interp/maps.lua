-- Maps: string keys counted with insert and lookups, then summed.

local N = 1700000

local counts = {}
local size = 0
for i = 0, N - 1 do
    local key = "k" .. tostring((i * 7919) % 5003)
    local old = counts[key]
    if old == nil then
        size = size + 1
        old = 0
    end
    counts[key] = old + i % 13
end
local hits = 0
local sum = 0
for i = 0, N - 1 do
    local key = "k" .. tostring(i % 6000)
    local v = counts[key]
    if v ~= nil then
        hits = hits + 1
        sum = (sum + v) % 1000000007
    end
end
print(string.format("keys = %d, hits = %d, sum = %d", size, hits, sum))
