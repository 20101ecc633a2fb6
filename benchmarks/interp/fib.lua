-- Recursive calls: the naive Fibonacci function.

local function fib(n)
    if n < 2 then return n else return fib(n - 1) + fib(n - 2) end
end

print(string.format("fib(35) = %d", fib(35)))
