-- Sorting: pseudo-random integers sorted in natural order and by a key.

local N = 700000
local P = 5000000007

local function checksum(xs)
    local sum = 0
    for i = 1, #xs do
        sum = (sum + xs[i] * ((i - 1) % 7 + 1)) % P
    end
    return sum
end

local seed = 42
local xs = {}
for i = 1, N do
    seed = (seed * 1103515245 + 12345) % 2147483648
    xs[i] = seed % 1000000
end
local ascending = table.move(xs, 1, N, 1, {})
table.sort(ascending)
local by_key = table.move(xs, 1, N, 1, {})
local function key(x) return (x % 1000) * 1000000 + x end
table.sort(by_key, function(a, b) return key(a) < key(b) end)
print(string.format("min = %d, max = %d", ascending[1], ascending[N]))
print(string.format("ascending = %d, by key = %d", checksum(ascending), checksum(by_key)))
