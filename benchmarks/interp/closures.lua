-- Closures: functions that capture values, made, composed and called.

local N = 1300000
local P = 1000000007

local function make_adder(n)
    return function(x) return x + n end
end

local function compose(f, g)
    return function(x) return g(f(x)) end
end

local adders = {}
for k = 0, 9 do adders[k + 1] = make_adder(k) end
local total = 0
for i = 0, N - 1 do
    local scale = i % 5 + 1
    local f = compose(adders[i % 10 + 1], function(x) return x * scale end)
    local g = compose(f, adders[(i * 3) % 10 + 1])
    total = (total + g(i)) % P
end
print(string.format("total = %d", total))
