-- Sets: integer elements added, removed and tested.

local N = 6500000

local seen = {}
local size = 0
for i = 0, N - 1 do
    local x = (i * 7919) % 100003
    if not seen[x] then
        seen[x] = true
        size = size + 1
    end
end
for i = 0, N // 3 - 1 do
    local x = i * 3
    if seen[x] then
        seen[x] = nil
        size = size - 1
    end
end
local found = 0
for i = 0, N - 1 do
    if seen[i] then found = found + 1 end
end
print(string.format("size = %d, found = %d", size, found))
