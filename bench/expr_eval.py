# A small expression evaluator: a tree of objects built once, then
# evaluated many times by a recursive walk that switches on the operator.


class Node:
    def __init__(self, op, value, kids):
        self.op = op
        self.value = value
        self.kids = kids


def build(depth, seed):
    if depth == 0:
        return Node("num", float(seed % 10 + 1), [])
    ops = ["add", "sub", "mul", "div", "neg"]
    op = ops[seed % 5]
    left = build(depth - 1, (seed * 1103515245 + 12345) % 2147483648)
    if op == "neg":
        return Node(op, 0.0, [left])
    right = build(depth - 1, (seed * 69069 + 1) % 2147483648)
    return Node(op, 0.0, [left, right])


def eval_node(n, x):
    if n.op == "num":
        return n.value * x
    a = eval_node(n.kids[0], x)
    if n.op == "neg":
        return 0.0 - a
    b = eval_node(n.kids[1], x)
    if n.op == "add":
        return a + b
    if n.op == "sub":
        return a - b
    if n.op == "mul":
        return a * b
    if b == 0.0:
        return 0.0
    return a / b


def main():
    tree = build(15, 7)
    total = 0.0
    for i in range(240):
        total = total + eval_node(tree, float(i + 1) / 240.0)
    print("%.6f" % total)


main()
