# String methods over many small strings: split, join, replace, upper,
# contains and strip.
def main():
    total = 0
    hits = 0
    for i in range(500000):
        s = " alpha,beta," + str(i) + ",gamma "
        parts = s.strip().split(",")
        t = ";".join(parts).replace("a", "A").upper()
        total = total + len(t) + len(parts)
        if "BETA;1" in t:
            hits = hits + 1
    print(total, hits)


main()
