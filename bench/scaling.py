"""The CPython twin of scaling.kel: the same cases, each written the way a
Python programmer would, timed the same way (best of three runs of processor
time, data prepared outside the timed part) at the same n the Kelvo side
chose for it.

Reads the Kelvo table on standard input and prints it again with the CPython
ratio of every row next to Kelvo's, and CPython's times after it. A row the
twin has no case for gets "-".
"""
import functools
import sys
import time
from dataclasses import dataclass, field


@dataclass
class P:
    x: int
    y: int


@dataclass
class Node:
    v: int
    kids: list = field(default_factory=list)


def best(make, n):
    least = None
    for _ in range(3):
        op = make(n)
        start = time.process_time()
        op()
        took = time.process_time() - start
        if least is None or took < least:
            least = took
    return least


def int_map(n):
    m = {}
    for i in range(n):
        m[i] = i
    return m


def str_keys(n):
    ks = []
    for i in range(n):
        ks.append("key" + str(i * 7919 % n))
    return ks


def str_map(n):
    m = {}
    for i, k in enumerate(str_keys(n)):
        m[k] = i
    return m


def ascii_text(n):
    return "abcdefghij" * (n // 10)


def wide_text(n):
    return "abcdéfghij" * (n // 10)


def words(n):
    ws = []
    for i in range(n):
        ws.append("w" + str(i % 100))
    return ws


def nested(n):
    out = []
    for i in range(n // 4):
        out.append(Node(i, [Node(i, []), Node(-i, [])]))
    return out


CASES = {}


def case(name):
    def register(make):
        CASES[name] = make
        return make
    return register


@case("map insert int")
def _(n):
    def op():
        m = int_map(n)
    return op


@case("map insert str")
def _(n):
    ks = str_keys(n)

    def op():
        m = {}
        for i, k in enumerate(ks):
            m[k] = i
    return op


@case("map lookup int")
def _(n):
    m = int_map(n)

    def op():
        s = 0
        for i in range(n):
            v = m.get(i)
            if v is not None:
                s = s + v
    return op


@case("map lookup str")
def _(n):
    m = str_map(n)
    ks = str_keys(n)

    def op():
        c = 0
        for k in ks:
            if k in m:
                c = c + 1
    return op


@case("map update int")
def _(n):
    m = int_map(n)

    def op():
        for i in range(n):
            m[i] = -i
    return op


@case("map update str")
def _(n):
    m = str_map(n)
    ks = str_keys(n)

    def op():
        for i, k in enumerate(ks):
            m[k] = -i
    return op


@case("map delete int")
def _(n):
    m = int_map(n)

    def op():
        for i in range(n):
            if i % 3 != 1:
                del m[i]
    return op


@case("map delete str")
def _(n):
    m = str_map(n)
    ks = str_keys(n)

    def op():
        for k in ks:
            m.pop(k, None)
    return op


@case("map range int")
def _(n):
    m = int_map(n)

    def op():
        s = 0
        for k, v in m.items():
            s = s + k + v
    return op


@case("map range str")
def _(n):
    m = str_map(n)

    def op():
        c = 0
        for k in m:
            c = c + len(k)
    return op


@case("map delete in range")
def _(n):
    m = int_map(n)

    # A dict cannot change size while it is walked: walk a snapshot of the
    # keys and skip the ones already deleted, as the Kelvo walk does.
    def op():
        for k in list(m):
            if k in m:
                del m[k]
                m.pop(k + 1, None)
    return op


@case("map keys values")
def _(n):
    m = str_map(n)

    def op():
        ks = list(m.keys())
        vs = list(m.values())
    return op


@case("append int")
def _(n):
    def op():
        xs = []
        for i in range(n):
            xs.append(i)
    return op


@case("append str")
def _(n):
    def op():
        xs = []
        for i in range(n):
            xs.append("s")
    return op


@case("append struct")
def _(n):
    def op():
        ps = []
        for i in range(n):
            ps.append(P(i, i))
    return op


@case("append list")
def _(n):
    def op():
        xs = []
        for i in range(n):
            xs.append([i])
    return op


@case("append map")
def _(n):
    def op():
        xs = []
        for i in range(n):
            xs.append({i: i})
    return op


@case("ps[i].x = v")
def _(n):
    ps = [P(i, i) for i in range(n)]

    def op():
        for i in range(n):
            ps[i].x = ps[i].x + 1
    return op


@case("m[k] = P{...}")
def _(n):
    m = {}

    def op():
        for i in range(n):
            m[i] = P(i, -i)
    return op


@case("g[i][j] = v")
def _(n):
    g = [list(range(100)) for _ in range(n // 100)]

    def op():
        for i in range(n // 100):
            for j in range(100):
                g[i][j] = i + j
    return op


@case("sorted")
def _(n):
    xs = [i * 7919 % n for i in range(n)]

    def op():
        r = sorted(xs)
    return op


@case("contains")
def _(n):
    xs = words(n)

    def op():
        r = "absent" in xs
    return op


# Kelvo's clone copies one level: the new list and map hold the same strings.
@case("clone")
def _(n):
    xs = words(n)
    m = str_map(n)

    def op():
        a = list(xs)
        b = dict(m)
    return op


@case("index ascii")
def _(n):
    s = ascii_text(n)

    def op():
        c = 0
        for i in range(len(s)):
            if s[i] == "a":
                c = c + 1
    return op


@case("index non-ascii")
def _(n):
    s = wide_text(n)

    def op():
        c = 0
        for i in range(len(s)):
            if s[i] == "é":
                c = c + 1
    return op


@case("slice ascii")
def _(n):
    s = ascii_text(n)

    def op():
        for i in range(len(s) - 3):
            t = s[i:i + 3]
    return op


@case("slice non-ascii")
def _(n):
    s = wide_text(n)

    def op():
        for i in range(len(s) - 3):
            t = s[i:i + 3]
    return op


@case("range ascii")
def _(n):
    s = ascii_text(n)

    def op():
        c = 0
        for ch in s:
            c = c + len(ch)
    return op


@case("range non-ascii")
def _(n):
    s = wide_text(n)

    def op():
        c = 0
        for ch in s:
            c = c + len(ch)
    return op


@case("build string")
def _(n):
    def op():
        s = ""
        for i in range(n):
            s = s + "x"
    return op


@case("split")
def _(n):
    s = ",".join(words(n))

    def op():
        r = s.split(",")
    return op


@case("join")
def _(n):
    ws = words(n)

    def op():
        r = " ".join(ws)
    return op


@case("fields")
def _(n):
    s = " \n".join(words(n))

    def op():
        r = s.split()
    return op


@case("replace")
def _(n):
    s = wide_text(n)

    def op():
        r = s.replace("é", "ee")
    return op


@case("str contains")
def _(n):
    s = ascii_text(n)

    def op():
        r = "jab_" in s
    return op


@case("str() nested")
def _(n):
    v = nested(n)

    def op():
        r = str(v)
    return op


@case("equality nested")
def _(n):
    a = [nested(n)]
    b = nested(n)

    def op():
        r = b in a
    return op


@case("printf many")
def _(n):
    ws = words(n)

    def op():
        for i, w in enumerate(ws):
            "%d %s %s %r" % (i, w, 1.5, w)
        "%s" % (ws,)
    return op


@case("append to a field")
def _(n):
    def op():
        h = Node(0)
        for i in range(n):
            h.kids.append(Node(i))
    return op


# Kelvo's sorted_by calls the comparison in an order the language fixes,
# which costs n squared; Python's closest idiom sorts in n log n.
@case("sorted_by")
def _(n):
    xs = [i * 7919 % n for i in range(n)]

    def op():
        r = sorted(xs, key=functools.cmp_to_key(lambda a, b: (a > b) - (a < b)))
    return op


def python_times(name, n):
    """The CPython ratio and times of one case at n and 4n, as printed."""
    make = CASES.get(name)
    if make is None:
        print(f"scaling.py: no CPython case for {name!r}", file=sys.stderr)
        return "-", "-", "-"
    small = best(make, n)
    large = best(make, 4 * n)
    ratio = f"{large / small:.2f}" if small > 0 else "-"
    return ratio, f"{small:.4f}", f"{large:.4f}"


def main():
    for line in sys.stdin:
        line = line.rstrip("\n")
        parts = line.rsplit(None, 4)
        if line.startswith("operation"):
            print(f"{'operation':<22} {'n':>8} {'kelvo n s':>10} {'kelvo 4n s':>10} "
                  f"{'kelvo ratio':>11} {'python ratio':>12} {'python n s':>10} {'python 4n s':>11}")
        elif len(parts) == 5 and parts[1].isdigit():
            name, n, small, large, ratio = parts
            theirs, their_small, their_large = python_times(name, int(n))
            print(f"{name:<22} {n:>8} {small:>10} {large:>10} {ratio:>11} {theirs:>12} "
                  f"{their_small:>10} {their_large:>11}")
        else:
            print(line)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
