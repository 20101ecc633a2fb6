-- Stack machine: a small bytecode interpreter, its operands on a table used
-- as a stack, its variables in a table of slots, its operations pairs of an
-- opcode and an argument dispatched in a loop.

local ROUNDS = 50
local LIMIT = 4000

local PUSH, LOAD, STORE, DUP, SWAP, ADD, SUB, MUL, MOD, LT, JUMP_IF_ZERO, JUMP, HALT =
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12

local function pop(stack)
    local n = #stack
    local v = stack[n]
    stack[n] = nil
    return v
end

-- Code positions count from 0, as the other two versions write them.
local function run(code, slots)
    local stack = {}
    local vars = {}
    for i = 0, slots - 1 do vars[i] = 0 end
    local pc = 0
    local ran = 0
    while true do
        local ins = code[pc + 1]
        local op, arg = ins[1], ins[2]
        pc = pc + 1
        ran = ran + 1
        if op == PUSH then
            stack[#stack + 1] = arg
        elseif op == LOAD then
            stack[#stack + 1] = vars[arg]
        elseif op == STORE then
            vars[arg] = pop(stack)
        elseif op == DUP then
            local v = pop(stack)
            stack[#stack + 1] = v
            stack[#stack + 1] = v
        elseif op == SWAP then
            local b = pop(stack)
            local a = pop(stack)
            stack[#stack + 1] = b
            stack[#stack + 1] = a
        elseif op == ADD then
            local b = pop(stack)
            local a = pop(stack)
            stack[#stack + 1] = a + b
        elseif op == SUB then
            local b = pop(stack)
            local a = pop(stack)
            stack[#stack + 1] = a - b
        elseif op == MUL then
            local b = pop(stack)
            local a = pop(stack)
            stack[#stack + 1] = a * b
        elseif op == MOD then
            local b = pop(stack)
            local a = pop(stack)
            stack[#stack + 1] = a % b
        elseif op == LT then
            local b = pop(stack)
            local a = pop(stack)
            stack[#stack + 1] = a < b and 1 or 0
        elseif op == JUMP_IF_ZERO then
            if pop(stack) == 0 then pc = arg end
        elseif op == JUMP then
            pc = arg
        elseif op == HALT then
            return pop(stack) + ran
        end
    end
end

-- acc = seed; i = 0; while i < limit { acc = (acc * 31 + i * i) % 1000003;
-- i = i + 1 }; acc, with the limit and the seed as constants.
local function program(limit, seed)
    return {
        {PUSH, seed}, {STORE, 0},
        {PUSH, 0}, {STORE, 1},
        {LOAD, 1}, {PUSH, limit}, {LT, 0}, {JUMP_IF_ZERO, 25},
        {LOAD, 0}, {PUSH, 31}, {MUL, 0}, {LOAD, 1}, {DUP, 0}, {MUL, 0}, {ADD, 0},
        {PUSH, 1000003}, {SWAP, 0}, {SWAP, 0}, {MOD, 0}, {STORE, 0},
        {LOAD, 1}, {PUSH, 1}, {ADD, 0}, {STORE, 1}, {JUMP, 4},
        {LOAD, 0}, {HALT, 0},
    }
end

local total = 0
for r = 0, ROUNDS - 1 do
    total = (total + run(program(LIMIT + r, r), 2)) % 1000000007
end
print(string.format("total = %d", total))
