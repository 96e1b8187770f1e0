# A calculator: generated program text is split into tokens by a hand-written
# scanner, then each line is parsed and evaluated by a recursive-descent
# parser over the token list, with variables in a dict. About one line in
# twenty is malformed or divides by zero and raises an error.


class CalcError(Exception):
    def __init__(self, msg):
        super().__init__(msg)
        self.msg = msg


class Tok:
    __slots__ = ("kind", "text", "num")

    def __init__(self, kind, text, num):
        self.kind = kind
        self.text = text
        self.num = num


def norm(v):
    m = 1000003
    return (v % m + m) % m


def is_digit(c):
    return c >= "0" and c <= "9"


def is_letter(c):
    return c >= "a" and c <= "z" or c == "_"


def tokenize(src):
    toks = []
    i = 0
    n = len(src)
    while i < n:
        c = src[i]
        if c == " ":
            i = i + 1
        elif is_digit(c):
            start = i
            v = 0
            while i < n and is_digit(src[i]):
                v = v * 10 + ord(src[i]) - 48
                i = i + 1
            toks.append(Tok("num", src[start:i], v))
        elif is_letter(c):
            start = i
            while i < n and (is_letter(src[i]) or is_digit(src[i])):
                i = i + 1
            toks.append(Tok("name", src[start:i], 0))
        elif c in "+-*/%()=":
            toks.append(Tok("op", c, 0))
            i = i + 1
        else:
            raise CalcError('unexpected "%s" at %d' % (c, i))
    toks.append(Tok("end", "", 0))
    return toks


def expr(toks, pos, vars):
    v, p = term(toks, pos, vars)
    while toks[p].text == "+" or toks[p].text == "-":
        op = toks[p].text
        w, q = term(toks, p + 1, vars)
        if op == "+":
            v = norm(v + w)
        else:
            v = norm(v - w)
        p = q
    return v, p


def term(toks, pos, vars):
    v, p = factor(toks, pos, vars)
    while toks[p].text == "*" or toks[p].text == "/" or toks[p].text == "%":
        op = toks[p].text
        w, q = factor(toks, p + 1, vars)
        if op == "*":
            v = norm(v * w)
        elif w == 0:
            raise CalcError("division by zero")
        elif op == "/":
            v = v // w
        else:
            v = v % w
        p = q
    return v, p


def factor(toks, pos, vars):
    t = toks[pos]
    if t.kind == "num":
        return norm(t.num), pos + 1
    if t.kind == "name":
        v = vars.get(t.text)
        if v is None:
            raise CalcError("undefined variable " + t.text)
        return v, pos + 1
    if t.text == "-":
        v, p = factor(toks, pos + 1, vars)
        return norm(0 - v), p
    if t.text == "(":
        v, p = expr(toks, pos + 1, vars)
        if toks[p].text != ")":
            raise CalcError("expected ) at token %d" % p)
        return v, p + 1
    raise CalcError('unexpected "%s" at token %d' % (t.text, pos))


def run(line, vars):
    """Evaluates one line: an assignment to a variable or an expression whose
    value it returns."""
    toks = tokenize(line)
    if len(toks) > 2 and toks[0].kind == "name" and toks[1].text == "=":
        try:
            v, p = expr(toks, 2, vars)
        except CalcError as err:
            raise CalcError("in assignment to " + toks[0].text) from err
        if toks[p].kind != "end":
            raise CalcError("trailing input")
        vars[toks[0].text] = v
        return 0
    v, p = expr(toks, 0, vars)
    if toks[p].kind != "end":
        raise CalcError('unexpected "%s" at token %d' % (toks[p].text, p))
    return v


def gen(rnd, depth):
    r = rnd(10)
    if depth == 0 or r < 3:
        if rnd(3) == 0:
            return "v" + str(rnd(8))
        return str(rnd(1000))
    ops = ["+", "-", "*", "+", "-", "*", "+", "/", "%"]
    op = ops[rnd(len(ops))]
    left = gen(rnd, depth - 1)
    right = gen(rnd, depth - 1)
    if r < 6:
        return "(" + left + " " + op + " " + right + ")"
    return left + " " + op + " " + right


def main():
    seed = 42

    def rnd(n):
        nonlocal seed
        seed = (seed * 1103515245 + 12345) % 2147483648
        return seed // 65536 % n

    lines = []
    for i in range(8):
        lines.append("v%d = %d" % (i, i * 7 + 3))
    for i in range(20000):
        if i % 5 == 0:
            lines.append("v%d = %s" % (rnd(8), gen(rnd, 4)))
        elif i % 97 == 0:
            lines.append("(" + gen(rnd, 4))
        elif i % 89 == 0:
            lines.append(gen(rnd, 3) + " $ 1")
        else:
            lines.append(gen(rnd, 5))
    vars = {}
    total = 0
    failures = {}
    for line in lines:
        try:
            v = run(line, vars)
        except CalcError as err:
            kind = err.msg.split(" at ")[0]
            n = failures.get(kind)
            if n is None:
                failures[kind] = 1
            else:
                failures[kind] = n + 1
        else:
            total = norm(total * 31 + v)
    print(len(lines), total)
    for k in sorted(failures):
        print(k, failures[k])


main()
