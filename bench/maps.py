# Map inserts and lookups with int and str keys.
def main():
    m = {}
    for i in range(1000000):
        m[i] = i * 2
    total = 0
    for i in range(1000000):
        total = total + m[i]
    names = {}
    for i in range(100000):
        names[str(i % 1000)] = i
    print(len(m), total, len(names))


main()
