-- Report: sales summed region by region through callbacks that read the
-- module's settings, running totals kept in the chunk's locals, and the
-- report's lines built up with `..`.

local SALES = 3000
local ROUNDS = 240

local REGIONS = {"north", "south", "east", "west", "centre"}
local TAX = 7
local LARGE = 500

local grand = 0
local lines = 0
local last = ""

local function filter(xs, f)
    local out = {}
    for _, x in ipairs(xs) do
        if f(x) then out[#out + 1] = x end
    end
    return out
end

local function map(xs, f)
    local out = {}
    for i, x in ipairs(xs) do out[i] = f(x) end
    return out
end

local function reduce(xs, acc, f)
    for _, x in ipairs(xs) do acc = f(acc, x) end
    return acc
end

local function sales(round)
    local out = {}
    for i = 0, SALES - 1 do
        out[i + 1] = {region = (i * 7 + round) % 5, units = i % 13 + 1, price = (i * 31 + round) % 97 + 3}
    end
    return out
end

-- One line of the report: the region's total with tax, and how many of its
-- sales were large.
local function summarise(items, region)
    local mine = filter(items, function(s) return s.region == region end)
    local total = reduce(map(mine, function(s) return s.units * s.price * (100 + TAX) // 100 end), 0,
        function(a, b) return a + b end)
    local large = #filter(mine, function(s) return s.units * s.price > LARGE end)
    grand = grand + total
    lines = lines + 1
    local line = REGIONS[region + 1] .. ": "
    line = line .. tostring(total) .. " (" .. tostring(large) .. " large)"
    return line
end

for r = 0, ROUNDS - 1 do
    local items = sales(r)
    local text = ""
    for region = 0, 4 do
        text = text .. summarise(items, region) .. "\n"
    end
    last = text
end
print(last)
print(string.format("grand = %d, lines = %d", grand, lines))
