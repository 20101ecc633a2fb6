-- Word counting: a map of 100,000 short string keys, counted and read back.

local N = 600000
local KEYS = 100000

local counts = {}
local distinct = 0
local seed = 7
for _ = 1, N do
    seed = (seed * 1103515245 + 12345) % 2147483648
    local word = "w" .. (seed % KEYS)
    local c = counts[word]
    if c == nil then
        distinct = distinct + 1
        c = 0
    end
    counts[word] = c + 1
end
local most, once = 0, 0
for k = 0, KEYS - 1 do
    local c = counts["w" .. k] or 0
    if c > most then most = c end
    if c == 1 then once = once + 1 end
end
print(string.format("distinct = %d, most = %d, once = %d", distinct, most, once))
