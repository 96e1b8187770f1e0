# String concatenation and indexing by code point.
def main():
    s = ""
    for i in range(1000000):
        s = s + "ab"
    count = 0
    n = len(s)
    for i in range(n):
        if s[i] == "a":
            count = count + 1
    print(n, count)


main()
