-- Early returns: the naive Fibonacci function, its base case left by a
-- `return` before the recursive calls.

local function fib(n)
    if n < 2 then
        return n
    end
    return fib(n - 1) + fib(n - 2)
end

print(string.format("fib(34) = %d", fib(34)))
