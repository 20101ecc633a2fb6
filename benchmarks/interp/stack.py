# Stack machine: a small bytecode interpreter, its operands on a list used
# as a stack (`append`, `pop`), its variables in a list of slots, its
# operations tuples dispatched in a loop.

ROUNDS = 50
LIMIT = 4000

PUSH, LOAD, STORE, DUP, SWAP, ADD, SUB, MUL, MOD, LT, JUMP_IF_ZERO, JUMP, HALT = range(13)


def run(code, slots):
    stack = []
    vars = [0 for _ in range(slots)]
    pc = 0
    ran = 0
    while True:
        op, arg = code[pc]
        pc += 1
        ran += 1
        if op == PUSH:
            stack.append(arg)
        elif op == LOAD:
            stack.append(vars[arg])
        elif op == STORE:
            vars[arg] = stack.pop()
        elif op == DUP:
            v = stack.pop()
            stack.append(v)
            stack.append(v)
        elif op == SWAP:
            b = stack.pop()
            a = stack.pop()
            stack.append(b)
            stack.append(a)
        elif op == ADD:
            b = stack.pop()
            a = stack.pop()
            stack.append(a + b)
        elif op == SUB:
            b = stack.pop()
            a = stack.pop()
            stack.append(a - b)
        elif op == MUL:
            b = stack.pop()
            a = stack.pop()
            stack.append(a * b)
        elif op == MOD:
            b = stack.pop()
            a = stack.pop()
            stack.append(a % b)
        elif op == LT:
            b = stack.pop()
            a = stack.pop()
            stack.append(1 if a < b else 0)
        elif op == JUMP_IF_ZERO:
            if stack.pop() == 0:
                pc = arg
        elif op == JUMP:
            pc = arg
        elif op == HALT:
            return stack.pop() + ran


# acc = seed; i = 0; while i < limit { acc = (acc * 31 + i * i) % 1000003;
# i = i + 1 }; acc, with the limit and the seed as constants.
def program(limit, seed):
    return [
        (PUSH, seed), (STORE, 0),
        (PUSH, 0), (STORE, 1),
        (LOAD, 1), (PUSH, limit), (LT, 0), (JUMP_IF_ZERO, 25),
        (LOAD, 0), (PUSH, 31), (MUL, 0), (LOAD, 1), (DUP, 0), (MUL, 0), (ADD, 0),
        (PUSH, 1000003), (SWAP, 0), (SWAP, 0), (MOD, 0), (STORE, 0),
        (LOAD, 1), (PUSH, 1), (ADD, 0), (STORE, 1), (JUMP, 4),
        (LOAD, 0), (HALT, 0),
    ]


total = 0
for r in range(ROUNDS):
    total = (total + run(program(LIMIT + r, r), 2)) % 1000000007
print(f"total = {total}")
