-- JSON round trip: a document built, written as text, read back and walked.

local cjson = require("cjson")

local N = 4000
local ROUNDS = 60

local function document(round)
    local items = {}
    for i = 0, N - 1 do
        items[i + 1] = {
            id = i + round,
            name = "item" .. tostring(i),
            tags = { "a", "b" .. tostring(i % 5) },
            active = (i + round) % 3 == 0,
        }
    end
    return items
end

local bytes = 0
local ids = 0
local active = 0
local tags = 0
for round = 0, ROUNDS - 1 do
    local text = cjson.encode(document(round))
    bytes = bytes + #text
    for _, item in ipairs(cjson.decode(text)) do
        ids = ids + math.tointeger(item.id)
        if item.active == true then active = active + 1 end
        tags = tags + #item.tags
    end
end
print(string.format("bytes = %d, ids = %d, active = %d, tags = %d", bytes, ids, active, tags))
