-- Closure pipeline: `map`, `filter`, `reduce` and `sortedBy` with lambdas.

local SIZE = 2000
local ROUNDS = 1600

local function map(xs, f)
    local out = {}
    for i = 1, #xs do out[i] = f(xs[i]) end
    return out
end

local function filter(xs, f)
    local out = {}
    for i = 1, #xs do
        if f(xs[i]) then out[#out + 1] = xs[i] end
    end
    return out
end

local function reduce(xs, init, f)
    local acc = init
    for i = 1, #xs do acc = f(acc, xs[i]) end
    return acc
end

local function sorted_by(xs, key)
    local out = {}
    for i = 1, #xs do out[i] = { key(xs[i]), i, xs[i] } end
    table.sort(out, function(a, b)
        if a[1] ~= b[1] then return a[1] < b[1] end
        return a[2] < b[2]
    end)
    for i = 1, #out do out[i] = out[i][3] end
    return out
end

local xs = {}
for i = 0, SIZE - 1 do
    xs[#xs + 1] = (i * 7919) % 10007
end
local total = 0
for r = 0, ROUNDS - 1 do
    local scaled = map(xs, function(x) return x * 3 + r end)
    local odd = filter(scaled, function(x) return x % 2 == 1 end)
    local sum = reduce(odd, 0, function(a, b) return (a + b) % 1000000007 end)
    local top = sorted_by(odd, function(x) return -x end)
    total = (total + sum + top[1] + #odd) % 1000000007
end
print(string.format("total = %d", total))
