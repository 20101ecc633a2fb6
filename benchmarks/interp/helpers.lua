-- Array-valued helpers: functions taking and returning arrays, called in a loop.

local SIZE = 1000
local CALLS = 1800000

local function total(xs)
    return xs[1] + xs[#xs] + #xs
end

local function bump(xs, i)
    local j = i % #xs + 1
    xs[j] = xs[j] + 1
    return xs
end

local xs = {}
for i = 0, SIZE - 1 do
    xs[#xs + 1] = i
end
local sum = 0
for i = 0, CALLS - 1 do
    xs = bump(xs, i * 7)
    sum = (sum + total(xs)) % 1000000007
end
print(string.format("sum = %d, first = %d, last = %d", sum, xs[1], xs[SIZE]))
