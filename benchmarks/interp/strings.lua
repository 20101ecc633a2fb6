-- String building: interpolation, concatenation and joining.

local N = 5000000

local parts = {}
local line = ""
for i = 0, N - 1 do
    line = line .. tostring(i % 10)
    if i % 50 == 49 then
        parts[#parts + 1] = "[" .. tostring(i) .. "] " .. line
        line = ""
    end
end
local text = table.concat(parts, "\n")
print(string.format("pieces = %d, bytes = %d", #parts, #text))
print("last = " .. parts[#parts])
