# Python calls that raise: json.loads on broken texts, each failure caught,
# counted and dropped.
import json


def main():
    broken = ['{"id": %d, "name": ', "[%d, 2, 3,]", '{"id": %d "name": "x"}', "nul%d"]
    failures = 0
    last = ""
    for i in range(20000):
        try:
            json.loads(broken[i % len(broken)] % i)
        except json.JSONDecodeError as err:
            failures = failures + 1
            last = type(err).__name__ + ": " + str(err)
    print(failures, last)


main()
