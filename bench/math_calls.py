# Standard-module calls in a loop: every call goes through the module
# attribute lookup.
import math


def main():
    total = 0.0
    steps = 0
    for i in range(1000000):
        x = float(i)
        total = total + math.sqrt(x) + math.pow(1.5, 2.0)
        steps = steps + math.floor(x / 3.0) % 7
    print(total, steps)


main()
