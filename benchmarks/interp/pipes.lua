-- Pipe stages: pipeline's work written as `|>` stages through module
-- functions, lambdas and receiver methods.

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

local function scale(x, r) return x * 3 + r end
local function is_odd(x) return x % 2 == 1 end
local function add_mod(a, b) return (a + b) % 1000000007 end

local xs = {}
for i = 0, SIZE - 1 do
    xs[#xs + 1] = (function(n) return (n * 7919) % 10007 end)(i)
end
local total = 0
for r = 0, ROUNDS - 1 do
    local scaled = map(xs, function(x) return scale(x, r) end)
    local odd = filter(scaled, is_odd)
    local sum = reduce(odd, 0, add_mod)
    local top = sorted_by(odd, function(x) return -x end)
    total = add_mod(add_mod(add_mod(total, sum), top[1]), #odd)
end
print(string.format("total = %d", total))
