# Report: sales summed region by region through callbacks that read the
# module's settings, running totals kept in the module's globals, and the
# report's lines built up with `+`.

from functools import reduce

SALES = 3000
ROUNDS = 240


class Sale:
    __slots__ = ("region", "units", "price")

    def __init__(self, region, units, price):
        self.region = region
        self.units = units
        self.price = price


REGIONS = ["north", "south", "east", "west", "centre"]
TAX = 7
LARGE = 500

grand = 0
lines = 0
last = ""


def sales(round):
    return [Sale((i * 7 + round) % 5, i % 13 + 1, (i * 31 + round) % 97 + 3) for i in range(SALES)]


# One line of the report: the region's total with tax, and how many of its
# sales were large.
def summarise(items, region):
    global grand, lines
    mine = list(filter(lambda s: s.region == region, items))
    total = reduce(lambda a, b: a + b, map(lambda s: s.units * s.price * (100 + TAX) // 100, mine), 0)
    large = len(list(filter(lambda s: s.units * s.price > LARGE, mine)))
    grand = grand + total
    lines = lines + 1
    line = REGIONS[region] + ": "
    line = line + f"{total}" + " (" + f"{large} large)"
    return line


for r in range(ROUNDS):
    items = sales(r)
    text = ""
    for region in range(5):
        text = text + summarise(items, region) + "\n"
    last = text
print(last)
print(f"grand = {grand}, lines = {lines}")
