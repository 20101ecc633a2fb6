-- Text: lines built from fields, joined, split apart again and parsed.

local ROWS = 2000
local ROUNDS = 480

local function split(s, sep)
    local out = {}
    local start = 1
    while true do
        local i = string.find(s, sep, start, true)
        if not i then
            out[#out + 1] = string.sub(s, start)
            return out
        end
        out[#out + 1] = string.sub(s, start, i - 1)
        start = i + #sep
    end
end

local total, bytes = 0, 0
for r = 0, ROUNDS - 1 do
    local lines = {}
    for i = 0, ROWS - 1 do
        lines[#lines + 1] = "row" .. i .. "," .. ((i * 31 + r) % 97) .. ",name" .. (i % 13)
    end
    local text = table.concat(lines, "\n")
    bytes = bytes + #text
    for _, line in ipairs(split(text, "\n")) do
        local fields = split(line, ",")
        total = total + #fields[2] + #fields[3]
        if fields[3] == "name7" then
            total = total + 1
        end
    end
end
print(string.format("total = %d, bytes = %d", total, bytes))
