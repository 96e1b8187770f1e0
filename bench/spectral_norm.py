# The spectral norm of an infinite matrix: float arithmetic in nested loops
# over lists, with a small function called in the innermost loop.
import math


def a(i, j):
    ij = i + j
    return 1.0 / float(ij * (ij + 1) // 2 + i + 1)


def times(v, n):
    out = []
    for i in range(n):
        s = 0.0
        for j in range(n):
            s = s + a(i, j) * v[j]
        out.append(s)
    return out


def times_transposed(v, n):
    out = []
    for i in range(n):
        s = 0.0
        for j in range(n):
            s = s + a(j, i) * v[j]
        out.append(s)
    return out


def main():
    n = 300
    u = []
    for i in range(n):
        u.append(1.0)
    v = []
    for step in range(10):
        v = times_transposed(times(u, n), n)
        u = times_transposed(times(v, n), n)
    vbv = 0.0
    vv = 0.0
    for i in range(n):
        vbv = vbv + u[i] * v[i]
        vv = vv + v[i] * v[i]
    print("%.9f" % math.sqrt(vbv / vv))


main()
