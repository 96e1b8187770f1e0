# Struct field updates through a list.
class Particle:
    __slots__ = ("x", "v")

    def __init__(self, x, v):
        self.x = x
        self.v = v


def main():
    ps = []
    for i in range(1000):
        ps.append(Particle(0, i % 5))
    for step in range(1000):
        for i in range(1000):
            ps[i].x = ps[i].x + ps[i].v
    total = 0
    for p in ps:
        total = total + p.x
    print(total)


main()
