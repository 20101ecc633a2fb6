-- Arrays: a sieve of primes, indexed reads and writes, push and sum.

local LIMIT = 2700000

local composite = {}
for i = 0, LIMIT do composite[i + 1] = false end
local primes = {}
local i = 2
while i <= LIMIT do
    if not composite[i + 1] then
        primes[#primes + 1] = i
        local m = i * i
        while m <= LIMIT do
            composite[m + 1] = true
            m = m + i
        end
    end
    i = i + 1
end
local sum = 0
for _, p in ipairs(primes) do
    sum = (sum + p) % 1000000007
end
print(string.format("primes = %d, largest = %d, sum = %d", #primes, primes[#primes], sum))
