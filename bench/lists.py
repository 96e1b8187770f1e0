# Building a list of a million ints, then reading it by index three times.
def main():
    xs = []
    for i in range(1000000):
        xs.append(i)
    total = 0
    for p in range(3):
        for i in range(len(xs)):
            total = total + xs[i]
    print(len(xs), total)


main()
