# List methods on large lists: map, filter, sorted, sum, contains. The
# input list is itself built by map over a counter.
def main():
    i = 0

    def step(c):
        nonlocal i
        i = i + 1
        return (i * 7919) % 100003

    xs = list(map(step, list(" " * 1000000)))
    ys = list(map(lambda x: x * 3 % 1000, xs))
    evens = list(filter(lambda x: x % 2 == 0, ys))
    s = sorted(xs)
    words = sorted(map(lambda x: str(x), xs))
    print(len(ys), len(evens), sum(evens), s[0], s[len(s) - 1], words[0], words[len(words) - 1])
    missing = 0
    if -1 not in xs:
        missing = 1
    print(missing, sum(ys))


main()
