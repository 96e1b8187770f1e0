# 1,000 sequential GET requests to the URL given as the first argument.
import sys
import urllib.request


def main():
    url = sys.argv[1]
    total = 0
    for _ in range(1000):
        with urllib.request.urlopen(url, timeout=30) as r:
            total += len(r.read().decode("utf-8"))
    print(total)


main()
