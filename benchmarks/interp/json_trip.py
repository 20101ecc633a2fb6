# JSON round trip: a document built, written as text, read back and walked.

import json

N = 4000
ROUNDS = 60


def document(rnd):
    return [
        {
            "id": i + rnd,
            "name": f"item{i}",
            "tags": ["a", f"b{i % 5}"],
            "active": (i + rnd) % 3 == 0,
        }
        for i in range(N)
    ]


total_bytes = 0
ids = 0
active = 0
tags = 0
for rnd in range(ROUNDS):
    text = json.dumps(document(rnd), separators=(",", ":"), sort_keys=True)
    total_bytes += len(text.encode())
    for item in json.loads(text):
        ids += item["id"]
        if item["active"] is True:
            active += 1
        tags += len(item["tags"])
print(f"bytes = {total_bytes}, ids = {ids}, active = {active}, tags = {tags}")
