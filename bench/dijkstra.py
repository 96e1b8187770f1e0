# Shortest paths: Dijkstra's algorithm from several sources over a generated
# sparse graph, with a binary heap of (distance, node) items written here
# rather than taken from a library.


class Edge:
    __slots__ = ("to", "w")

    def __init__(self, to, w):
        self.to = to
        self.w = w


class Item:
    __slots__ = ("d", "node")

    def __init__(self, d, node):
        self.d = d
        self.node = node


class Heap:
    """Keeps its items in items[0:size] of a list made once at its full
    capacity, so pushes and pops write slots and never grow the list."""
    __slots__ = ("items", "size")

    def __init__(self, capacity):
        self.items = []
        for _ in range(capacity):
            self.items.append(Item(0, 0))
        self.size = 0


def push(h, it):
    i = h.size
    h.size = h.size + 1
    while i > 0:
        parent = (i - 1) // 2
        if h.items[parent].d <= it.d:
            break
        h.items[i] = h.items[parent]
        i = parent
    h.items[i] = it


def pop(h):
    top = h.items[0]
    h.size = h.size - 1
    last = h.items[h.size]
    i = 0
    while True:
        c = 2 * i + 1
        if c >= h.size:
            break
        if c + 1 < h.size and h.items[c + 1].d < h.items[c].d:
            c = c + 1
        if last.d <= h.items[c].d:
            break
        h.items[i] = h.items[c]
        i = c
    h.items[i] = last
    return top


def shortest(g, edges, src):
    inf = 1000000000000
    dist = []
    for _ in range(len(g)):
        dist.append(inf)
    dist[src] = 0
    # Each edge pushes at most once, so the heap never holds more.
    h = Heap(edges + 1)
    push(h, Item(0, src))
    while h.size > 0:
        it = pop(h)
        if it.d > dist[it.node]:
            continue
        for e in g[it.node]:
            nd = it.d + e.w
            if nd < dist[e.to]:
                dist[e.to] = nd
                push(h, Item(nd, e.to))
    return dist


def main():
    seed = 7

    def rnd(n):
        nonlocal seed
        seed = (seed * 1103515245 + 12345) % 2147483648
        return seed // 65536 % n

    n = 20000
    g = []
    for i in range(n):
        edges = [Edge((i + 1) % n, 50 + rnd(50))]
        for _ in range(4):
            edges.append(Edge(rnd(n), 1 + rnd(100)))
        g.append(edges)
    for k in range(4):
        dist = shortest(g, n * 5, k * 4999)
        total = 0
        far = 0
        for d in dist:
            total = total + d
            if d > far:
                far = d
        print(k * 4999, total, far, dist[n - 1])


main()
