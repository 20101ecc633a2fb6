-- Enums: values of unit and payload variants built and matched.

local N = 700000

local EMPTY = { tag = "Empty" }
local DOT = { tag = "Dot" }

local function make(i)
    local k = i % 7
    if k == 0 then
        return EMPTY
    elseif k == 1 then
        return DOT
    elseif k < 4 then
        return { tag = "Circle", i % 100 }
    else
        return { tag = "Rect", i % 30, i % 50 }
    end
end

local function area(s)
    local t = s.tag
    if t == "Empty" then
        return 0
    elseif t == "Dot" then
        return 1
    elseif t == "Circle" then
        return 3 * s[1] * s[1]
    else
        return s[1] * s[2]
    end
end

local total, empties, circles = 0, 0, 0
for i = 0, N - 1 do
    local s = make(i)
    total = (total + area(s)) % 1000000007
    if s.tag == "Empty" then
        empties = empties + 1
    elseif s.tag == "Circle" then
        circles = circles + 1
    end
end
print(string.format("total = %d, empties = %d, circles = %d", total, empties, circles))
