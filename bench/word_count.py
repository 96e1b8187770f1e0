# A word count over a dict: build a text, split it into words, count each
# word, and report the most frequent ones.
def sorted_by(xs, less):
    out = []
    for x in xs:
        i = 0
        while i < len(out) and not less(x, out[i]):
            i += 1
        out.insert(i, x)
    return out


def main():
    vocab = "the quick brown fox jumps over a lazy dog while seven wise owls watch".split()
    i = 0

    def word(c):
        nonlocal i
        i = i + 1
        n = len(vocab)
        return vocab[i % n] + "_" + vocab[(i // n * 5 + i // 3) % n]

    words = list(map(word, list(" " * 1000000)))
    text = " ".join(words)
    counts = {}
    for w in text.split():
        if w in counts:
            counts[w] = counts[w] + 1
        else:
            counts[w] = 1
    best = sorted_by(list(counts.keys()), lambda a, b: counts[a] > counts[b])
    for w in best[0:3]:
        print(w, counts[w])
    print(len(counts), sum(counts.values()))


main()
