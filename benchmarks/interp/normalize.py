# Text normalisation: words lower-cased and stripped of punctuation scalar
# by scalar (ASCII and Latin-1 letters), then counted.

LINES = 60000

WORDS = [
    "The", "QUICK", "brown", "Fox,", "jumps", "over", "the", "Lazy", "dog.", "Élan",
    "CAFÉ", "naïve", "Zürich", "Øresund", "(quoted)", "\"Hello\"", "World!", "it's", "ÀÉÎÕÜ", "x86-64",
    "Data;", "STREAM", "Façade", "über", "São", "Paulo", "MÜNCHEN", "année", "Ça", "va?",
]


def lower_letter(cp):
    if 65 <= cp <= 90:
        return cp + 32
    elif 192 <= cp <= 222 and cp != 215:
        return cp + 32
    else:
        return cp


def is_word_scalar(cp):
    return (97 <= cp <= 122) or (48 <= cp <= 57) or (223 <= cp <= 255 and cp != 247)


def normalize(word):
    out = []
    for ch in word:
        cp = lower_letter(ord(ch))
        if is_word_scalar(cp):
            out.append(chr(cp))
    return "".join(out)


n = len(WORDS)
counts = {}
scalars = 0
for i in range(LINES):
    line = f"{WORDS[i % n]} {WORDS[(i * 7 + 3) % n]} {WORDS[(i * 13 + 5) % n]} {WORDS[(i // 3) % n]}"
    for word in line.split(" "):
        w = normalize(word)
        if w != "":
            scalars += len(w)
            counts[w] = counts.get(w, 0) + 1
print(f"distinct = {len(counts)}, scalars = {scalars}")
print(f"the = {counts.get('the', 0)}, café = {counts.get('café', 0)}, zürich = {counts.get('zürich', 0)}, àéîõü = {counts.get('àéîõü', 0)}")
