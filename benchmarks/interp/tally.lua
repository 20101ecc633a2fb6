-- Tally: records summarised through values that need statements: blocks
-- with bindings, `if` and `match` whose branches hold statements, a
-- value-collecting `for` and `loop` values, a call whose named arguments
-- come out of order and a record built from a `match` value.

local ROWS = 3000
local ROUNDS = 400

local function grade(score)
    local band = score // 25
    if band == 0 then return score % 3 end
    if band == 1 then return 10 end
    if band == 2 then return 20 + score % 2 end
    return 30
end

local function weigh(score, bonus)
    return score * 2 + bonus
end

local function summarise(rows, group)
    local picked = {}
    for k = 1, #rows do
        local r = rows[k]
        if r.group == group then picked[k] = weigh(r.score, grade(r.score)) else picked[k] = 0 end
    end
    local total = 0
    for k = 1, #picked do total = total + picked[k] end
    local bonus = 0
    if total > 5000 then bonus = total // 10 end
    return total + bonus
end

local function first_over(rows, limit)
    local i = 0
    while true do
        if i >= #rows then return -1 end
        if rows[i + 1].score > limit then return i end
        i = i + 1
    end
end

local rows = {}
for i = 0, ROWS - 1 do
    rows[i + 1] = { id = i, group = i % 7, score = (i * 37 + 11) % 101 }
end
local checksum = 0
for round = 0, ROUNDS - 1 do
    local acc = 0
    for g = 0, 6 do acc = acc + summarise(rows, g) end
    local s = { over = first_over(rows, 90 + round % 10), total = acc }
    local step = s.total + s.over
    checksum = (checksum * 31 + step) % 1000000007
end
print(string.format("rows = %d, checksum = %d", #rows, checksum))
