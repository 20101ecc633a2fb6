-- Typed arrays across function boundaries: a sieve hands back its flags as
-- a table of booleans; later stages take them and hand on tables of
-- integers and floats. Index k of a Quarn array is Lua index k + 1.

local LIMIT = 3000000

-- The shortest text that reads back as `x`, in plain notation with at least
-- one fractional digit, as CPython and Quarn print a float of this size.
local function show(x)
    for p = 1, 17 do
        local s = string.format("%." .. p .. "e", x)
        if tonumber(s) == x then
            local e = tonumber(string.match(s, "e([-+]%d+)$"))
            local d = p - e
            if d < 1 then d = 1 end
            return string.format("%." .. d .. "f", x)
        end
    end
    return string.format("%.17g", x)
end

local function sieve(limit)
    local flags = {}
    for k = 1, limit + 1 do
        flags[k] = true
    end
    flags[1] = false
    flags[2] = false
    local i = 2
    while i * i <= limit do
        if flags[i + 1] then
            local m = i * i
            while m <= limit do
                flags[m + 1] = false
                m = m + i
            end
        end
        i = i + 1
    end
    return flags
end

local function count_set(flags)
    local n = 0
    for _, f in ipairs(flags) do
        if f then
            n = n + 1
        end
    end
    return n
end

local function twins(flags)
    local n = 0
    for i = 3, #flags - 3 do
        if flags[i + 1] and flags[i + 3] then
            n = n + 1
        end
    end
    return n
end

local function positions(flags)
    local out = {}
    for i = 0, #flags - 1 do
        if flags[i + 1] then
            out[#out + 1] = i
        end
    end
    return out
end

local function gaps(ps)
    local out = {}
    for i = 2, #ps do
        out[#out + 1] = ps[i] - ps[i - 1]
    end
    return out
end

local function widest(gs)
    local best = 0
    for _, g in ipairs(gs) do
        if g > best then
            best = g
        end
    end
    return best
end

local function ratios(ps, gs)
    local out = {}
    for i = 1, #gs do
        out[i] = (gs[i] + 0.0) / (ps[i] + 0.0)
    end
    return out
end

local function total(xs)
    local s = 0.0
    for _, x in ipairs(xs) do
        s = s + x
    end
    return s
end

local flags = sieve(LIMIT)
local primes = positions(flags)
local gs = gaps(primes)
print("primes = " .. count_set(flags) .. ", twins = " .. twins(flags) .. ", last = " .. primes[#primes])
print("widest gap = " .. widest(gs) .. ", ratio sum = " .. show(total(ratios(primes, gs))))
