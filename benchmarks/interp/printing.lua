-- Printing: a million short lines, each one interpolated and written out.

local N = 1000000

for i = 0, N - 1 do
    print(string.format("line %d", i))
end
