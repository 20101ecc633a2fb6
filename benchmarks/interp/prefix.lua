-- Sieve and prefix sums: arrays filled with `for _ in`, then scanned.

local LIMIT = 600000
local ROUNDS = 4

local total = 0
for _ = 1, ROUNDS do
    local composite = {}
    for i = 0, LIMIT do
        composite[i] = false
    end
    local p = 2
    while p * p <= LIMIT do
        if not composite[p] then
            local m = p * p
            while m <= LIMIT do
                composite[m] = true
                m = m + p
            end
        end
        p = p + 1
    end
    local prefix = { [0] = 0 }
    local count = 0
    for i = 1, LIMIT do
        if i > 1 and not composite[i] then
            count = count + 1
        end
        prefix[i] = count
    end
    local probe = 0
    for k = 0, 999 do
        local hi = (k * 7919) % LIMIT + 1
        local lo = (k * 104729) % hi
        probe = probe + prefix[hi] - prefix[lo]
    end
    total = total + probe + count
end
print(string.format("total = %d", total))
