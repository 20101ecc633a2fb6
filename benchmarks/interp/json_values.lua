-- JSON values: a generated document read, walked, and its trees written back.

local cjson = require("cjson")

local N = 4000
local ROUNDS = 40

local function document(round)
    local items = {}
    for i = 0, N - 1 do
        local flag = ((i + round) % 3 == 0) and "true" or "false"
        items[i + 1] = string.format('{"id":%d,"name":"item%d","tags":["a","b%d"],"active":%s}',
            i + round, i, i % 5, flag)
    end
    return "[" .. table.concat(items, ",") .. "]"
end

local read = 0
local written = 0
local ids = 0
local active = 0
local tags = 0
for round = 0, ROUNDS - 1 do
    local text = document(round)
    read = read + #text
    local doc = cjson.decode(text)
    for _, item in ipairs(doc) do
        if math.type(item.id) == "integer" then ids = ids + item.id
        elseif type(item.id) == "number" then ids = ids + math.tointeger(item.id) end
        if item.active == true then active = active + 1 end
        if item.tags ~= nil then
            tags = tags + #item.tags
            written = written + #cjson.encode(item.tags)
        end
    end
    written = written + #cjson.encode(doc)
end
print(string.format("read = %d, written = %d, ids = %d, active = %d, tags = %d", read, written, ids, active, tags))
