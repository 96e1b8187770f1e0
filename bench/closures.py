# Making and calling closures that share captured variables.
def main():
    total = 0

    def add(n):
        nonlocal total
        total = total + n

    for i in range(1000000):
        scale = i % 3
        f = lambda x: x * scale
        add(f(2))
    print(total)


main()
