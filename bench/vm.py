# A small register machine: an assembler turns program text (labels,
# mnemonics, registers) into instructions, and a dispatch loop runs them.
# The programs count primes by trial division and sum Collatz path lengths,
# so the loop executes millions of instructions.


class VmError(Exception):
    def __init__(self, msg):
        super().__init__(msg)
        self.msg = msg

    def __str__(self):
        return "error(%s)" % self.msg


class Instr:
    __slots__ = ("op", "a", "b", "c")

    def __init__(self, op, a, b, c):
        self.op = op
        self.a = a
        self.b = b
        self.c = c


def opcodes():
    names = ["const", "mov", "add", "addi", "sub", "mul", "mod", "div", "jmp", "jlt", "jge", "jeq",
             "jne", "out", "halt"]
    ops = {}
    for i, name in enumerate(names):
        ops[name] = i
    return ops


def parse_int(text):
    try:
        return int(text)
    except ValueError:
        raise VmError('cannot parse "%s" as int' % text) from None


def operand(word, labels):
    if word.startswith("r"):
        return parse_int(word[1:len(word)])
    target = labels.get(word)
    if target is not None:
        return target
    return parse_int(word)


def assemble(src):
    ops = opcodes()
    labels = {}
    lines = []
    for raw in src.splitlines():
        text = raw
        hash = text.find("#")
        if hash != -1:
            text = text[0:hash]
        words = text.split()
        if len(words) > 0 and words[0].endswith(":"):
            labels[words[0].removesuffix(":")] = len(lines)
            words = words[1:len(words)]
        if len(words) > 0:
            lines.append(words)
    code = []
    for n, words in enumerate(lines):
        op = ops.get(words[0])
        if op is None:
            raise VmError("line %d: unknown instruction %s" % (n, words[0]))
        args = [0, 0, 0]
        for i in range(len(words) - 1):
            try:
                v = operand(words[i + 1], labels)
            except VmError as err:
                raise VmError("line %d: bad operand" % n) from err
            args[i] = v
        code.append(Instr(op=op, a=args[0], b=args[1], c=args[2]))
    return code


def run(code):
    """Executes the program and returns what it output and how many
    instructions it executed."""
    r = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
    out = []
    pc = 0
    steps = 0
    while True:
        ins = code[pc]
        op = ins.op
        pc = pc + 1
        steps = steps + 1
        if op == 0:
            r[ins.a] = ins.b
        elif op == 1:
            r[ins.a] = r[ins.b]
        elif op == 2:
            r[ins.a] = r[ins.b] + r[ins.c]
        elif op == 3:
            r[ins.a] = r[ins.b] + ins.c
        elif op == 4:
            r[ins.a] = r[ins.b] - r[ins.c]
        elif op == 5:
            r[ins.a] = r[ins.b] * r[ins.c]
        elif op == 6:
            r[ins.a] = r[ins.b] % r[ins.c]
        elif op == 7:
            r[ins.a] = r[ins.b] // r[ins.c]
        elif op == 8:
            pc = ins.a
        elif op == 9:
            if r[ins.a] < r[ins.b]:
                pc = ins.c
        elif op == 10:
            if r[ins.a] >= r[ins.b]:
                pc = ins.c
        elif op == 11:
            if r[ins.a] == r[ins.b]:
                pc = ins.c
        elif op == 12:
            if r[ins.a] != r[ins.b]:
                pc = ins.c
        elif op == 13:
            out.append(r[ins.a])
        else:
            return out, steps


def main():
    primes = "\n".join([
        "        const r0 0          # primes found",
        "        const r1 2          # candidate",
        "        const r9 20000      # limit",
        "        const r5 0",
        "  next: jge r1 r9 done",
        "        const r2 2          # divisor",
        "  try:  mul r3 r2 r2",
        "        jlt r1 r3 prime     # no divisor up to the square root",
        "        mod r4 r1 r2",
        "        jeq r4 r5 composite",
        "        addi r2 r2 1",
        "        jmp try",
        "  prime: addi r0 r0 1",
        "  composite: addi r1 r1 1",
        "        jmp next",
        "  done: out r0",
        "        halt",
    ])
    collatz = "\n".join([
        "        const r0 0          # total steps",
        "        const r1 1          # start value",
        "        const r9 4500       # limit",
        "        const r5 1",
        "        const r6 2",
        "        const r7 3",
        "        const r8 0",
        "  loop: jge r1 r9 end",
        "        mov r2 r1",
        "  step: jeq r2 r5 stop",
        "        mod r3 r2 r6",
        "        jeq r3 r8 even",
        "        mul r2 r2 r7",
        "        addi r2 r2 1",
        "        addi r0 r0 1",
        "        jmp step",
        "  even: div r2 r2 r6",
        "        addi r0 r0 1",
        "        jmp step",
        "  stop: out r0",
        "        addi r1 r1 1",
        "        jmp loop",
        "  end:  out r0",
        "        halt",
    ])
    for src in [primes, collatz]:
        code = assemble(src)
        out, steps = run(code)
        sum = 0
        for v in out:
            sum = (sum * 31 + v) % 1000000007
        print(len(code), len(out), out[len(out) - 1], sum, steps)
    try:
        assemble("  mov r1 r2\n  jmp nowhere\n")
    except VmError as err:
        print(err, err.__cause__)


main()
