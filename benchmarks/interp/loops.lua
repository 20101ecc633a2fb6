-- Integer arithmetic in nested `for` and `while` loops.

local N = 2300

local total = 0
for i = 0, N - 1 do
    local j = 0
    while j < N do
        total = (total + i * j + (i * 7 + j * 3) % 11) % 1000000007
        j = j + 1
    end
end
print(string.format("total = %d", total))
