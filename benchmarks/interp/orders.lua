-- Orders: an order book of everyday shape. Orders are records with defaulted
-- fields, made fresh and completed by spreads of what a function has just
-- returned; an enum holds each order's state; a map of string keys holds the
-- stock of each product; callbacks decide which orders ship and what they
-- are worth; searches leave their loops and functions early with `return`,
-- `break` and `continue`.

local ORDERS = 4000
local ROUNDS = 60
local PRODUCTS = 53

local OPEN = { tag = "Open" }

local function order(f)
    return {
        id = f.id,
        sku = f.sku,
        qty = f.qty or 1,
        price = f.price or 250,
        state = f.state or OPEN,
    }
end

local function spread(o, f)
    local q = { id = o.id, sku = o.sku, qty = o.qty, price = o.price, state = o.state }
    for k, v in pairs(f) do q[k] = v end
    return q
end

local function fresh(id)
    return order({ id = id, sku = "p" .. (id % PRODUCTS) })
end

local function priced(id)
    return spread(fresh(id), { qty = id % 5 + 1, price = 200 + (id * 7) % 90 })
end

local function worth(o)
    local t = o.state.tag
    if t == "Open" then
        return o.qty * o.price
    elseif t == "Held" then
        return o.qty * o.price - o.state[1]
    end
    return 0
end

local function total_by(orders, f)
    local total = 0
    for _, o in ipairs(orders) do
        total = (total + f(o)) % 1000000007
    end
    return total
end

-- Positions count from 0, as in the Quarn program.
local function first_held(orders, sku, from)
    for i = from, #orders - 1 do
        local o = orders[i + 1]
        if o.sku == sku and o.state.tag == "Held" then
            return i
        end
    end
    return -1
end

local stock = {}
local orders = {}
for i = 0, ORDERS - 1 do
    orders[#orders + 1] = priced(i)
end
local function large(o) return o.qty * o.price > 500 end
local shipped, held, reopened, checksum = 0, 0, 0, 0
for round = 0, ROUNDS - 1 do
    for k = 0, PRODUCTS - 1 do
        local sku = "p" .. k
        stock[sku] = (stock[sku] or 0) + (k * 7 + round) % 13
    end
    local this_round = 0
    for i = 1, #orders do
        local o = orders[i]
        if o.state.tag == "Shipped" then
            if round - o.state[1] >= 3 then
                orders[i] = priced(o.id + ORDERS)
            end
        elseif round % 2 == 0 and not large(o) then
            -- left for an odd round
        else
            local left = stock[o.sku] or 0
            if left < o.qty then
                orders[i] = spread(o, { state = { tag = "Held", round } })
                held = held + 1
            else
                stock[o.sku] = left - o.qty
                orders[i] = spread(o, { state = { tag = "Shipped", round } })
                shipped = shipped + 1
                this_round = this_round + 1
                if this_round >= 700 then
                    break
                end
            end
        end
    end
    local from = 0
    while true do
        local j = first_held(orders, "p" .. (round % PRODUCTS), from)
        if j < 0 then
            break
        end
        orders[j + 1] = spread(orders[j + 1], { state = OPEN })
        reopened = reopened + 1
        from = j + 1
    end
    checksum = (checksum + total_by(orders, worth) + total_by(orders, function(o) return o.id % 10 end)) % 1000000007
end
print(string.format("shipped = %d, held = %d, reopened = %d, checksum = %d", shipped, held, reopened, checksum))
