# Orders: an order book of everyday shape. Orders are records with defaulted
# fields, made fresh and completed by spreads of what a function has just
# returned; an enum holds each order's state; a map of string keys holds the
# stock of each product; callbacks decide which orders ship and what they
# are worth; searches leave their loops and functions early with `return`,
# `break` and `continue`.

from dataclasses import dataclass, replace

ORDERS = 4000
ROUNDS = 60
PRODUCTS = 53


@dataclass(frozen=True)
class Open:
    pass


@dataclass(frozen=True)
class Held:
    round: int


@dataclass(frozen=True)
class Shipped:
    when: int


OPEN = Open()


@dataclass(frozen=True)
class Order:
    id: int
    sku: str
    qty: int = 1
    price: int = 250
    state: object = OPEN


def fresh(id):
    return Order(id=id, sku=f"p{id % PRODUCTS}")


def priced(id):
    return replace(fresh(id), qty=id % 5 + 1, price=200 + (id * 7) % 90)


def worth(o):
    s = o.state
    if isinstance(s, Open):
        return o.qty * o.price
    if isinstance(s, Held):
        return o.qty * o.price - s.round
    return 0


def total_by(orders, f):
    total = 0
    for o in orders:
        total = (total + f(o)) % 1000000007
    return total


def first_held(orders, sku, start):
    for i in range(start, len(orders)):
        o = orders[i]
        if o.sku != sku:
            continue
        if isinstance(o.state, Held):
            return i
    return -1


stock = {}
orders = []
for i in range(ORDERS):
    orders.append(priced(i))
large = lambda o: o.qty * o.price > 500  # noqa: E731
shipped = 0
held = 0
reopened = 0
checksum = 0
for rnd in range(ROUNDS):
    for k in range(PRODUCTS):
        sku = f"p{k}"
        stock[sku] = stock.get(sku, 0) + (k * 7 + rnd) % 13
    this_round = 0
    for i in range(len(orders)):
        o = orders[i]
        if isinstance(o.state, Shipped):
            if rnd - o.state.when >= 3:
                orders[i] = priced(o.id + ORDERS)
            continue
        if rnd % 2 == 0 and not large(o):
            continue
        left = stock.get(o.sku, 0)
        if left < o.qty:
            orders[i] = replace(o, state=Held(rnd))
            held += 1
        else:
            stock[o.sku] = left - o.qty
            orders[i] = replace(o, state=Shipped(rnd))
            shipped += 1
            this_round += 1
            if this_round >= 700:
                break
    start = 0
    while True:
        j = first_held(orders, f"p{rnd % PRODUCTS}", start)
        if j < 0:
            break
        orders[j] = replace(orders[j], state=OPEN)
        reopened += 1
        start = j + 1
    checksum = (checksum + total_by(orders, worth) + total_by(orders, lambda o: o.id % 10)) % 1000000007
print(f"shipped = {shipped}, held = {held}, reopened = {reopened}, checksum = {checksum}")
