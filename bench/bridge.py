# A Python standard-library function called from a loop.
import math


def main():
    total = 0.0
    for i in range(1000000):
        r = float(math.sqrt(i))
        total = total + r
    print(total)


main()
