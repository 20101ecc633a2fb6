# JSON values: a generated document read, walked, and its trees written back.

import json

N = 4000
ROUNDS = 40


def document(rnd):
    items = [
        f'{{"id":{i + rnd},"name":"item{i}","tags":["a","b{i % 5}"],"active":{"true" if (i + rnd) % 3 == 0 else "false"}}}'
        for i in range(N)
    ]
    return "[" + ",".join(items) + "]"


def size(value):
    return len(json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode())


read = 0
written = 0
ids = 0
active = 0
tags = 0
for rnd in range(ROUNDS):
    text = document(rnd)
    read += len(text.encode())
    doc = json.loads(text)
    if isinstance(doc, list):
        for item in doc:
            n = item.get("id")
            if type(n) is int:
                ids += n
            if item.get("active") is True:
                active += 1
            lst = item.get("tags")
            if lst is not None:
                if isinstance(lst, list):
                    tags += len(lst)
                written += size(lst)
    written += size(doc)
print(f"read = {read}, written = {written}, ids = {ids}, active = {active}, tags = {tags}")
