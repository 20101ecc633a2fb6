# Early returns: the naive Fibonacci function, its base case left by a
# `return` before the recursive calls.


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


print(f"fib(34) = {fib(34)}")
