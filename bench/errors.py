# Error-heavy code: generated "key=value;..." records are parsed and
# validated by small functions that raise errors; failures propagate,
# are given context by re-raising with a cause at each level, and are
# tallied by the error under the record's context. About one record in four
# is bad.


class KError(Exception):
    def __init__(self, msg):
        super().__init__(msg)
        self.msg = msg


class User:
    __slots__ = ("name", "age", "email", "score")

    def __init__(self, name, age, email, score):
        self.name = name
        self.age = age
        self.email = email
        self.score = score


def fields(line):
    m = {}
    for part in line.split(";"):
        eq = part.find("=")
        if eq == -1:
            raise KError("field without =")
        m[part[0:eq]] = part[eq + 1:len(part)]
    return m


def field(m, key):
    v = m.get(key)
    if v is None:
        raise KError("missing field " + key)
    return v


def parse_age(text):
    try:
        n = int(text)
    except ValueError:
        raise KError("age is not a number") from KError('cannot parse "%s" as int' % text)
    if n < 0 or n > 150:
        raise KError("age out of range")
    return n


def parse_email(text):
    at = text.find("@")
    if at == -1:
        raise KError("email without @")
    if "." not in text[at + 1:len(text)]:
        raise KError("email domain without a dot")
    return text.lower()


def parse_score(text):
    try:
        return float(text)
    except ValueError:
        raise KError('cannot parse "%s" as float' % text) from None


def parse_user(line):
    m = fields(line)
    name = field(m, "user")
    age = parse_age(field(m, "age"))
    email = parse_email(field(m, "email"))
    score_text = field(m, "score")
    try:
        score = parse_score(score_text)
    except KError as err:
        raise KError("bad score") from err
    return User(name=name, age=age, email=email, score=score)


def load(lines, first):
    users = []
    for i, line in enumerate(lines):
        try:
            u = parse_user(line)
        except KError as err:
            raise KError("record %d" % (first + i)) from err
        users.append(u)
    return users


def root_cause(err):
    root = err
    while True:
        c = root.__cause__
        if c is None:
            break
        root = c
    return root


def chain(err):
    parts = [err.msg]
    e = err
    while True:
        c = e.__cause__
        if c is None:
            break
        parts.append(c.msg)
        e = c
    return ": ".join(parts)


def make_line(rnd, i):
    name = "user" + str(i)
    age = str(rnd(100))
    email = name + "@example.org"
    score = "%d.%d" % (rnd(100), rnd(10))
    k = rnd(30)
    if k == 0:
        age = age + "x"
    elif k == 1:
        age = "2" + age + "0"
    elif k == 2:
        email = name + ".example.org"
    elif k == 3:
        email = name + "@localhost"
    elif k == 4:
        score = "n/a"
    elif k == 5:
        return "user=" + name + ";age=" + age + ";score=" + score
    elif k == 6:
        return "user=" + name + ";age " + age + ";email=" + email + ";score=" + score
    return "user=" + name + ";age=" + age + ";email=" + email.upper() + ";score=" + score


def main():
    seed = 5

    def rnd(n):
        nonlocal seed
        seed = (seed * 1103515245 + 12345) % 2147483648
        return seed // 65536 % n

    loaded = 0
    total_age = 0
    total_score = 0.0
    causes = {}
    samples = []
    batches = 0
    unparsed = 0
    for b in range(40000):
        lines = []
        for i in range(4):
            lines.append(make_line(rnd, b * 4 + i))
        batches = batches + 1
        try:
            users = load(lines, b * 4)
        except KError as err:
            msg = err.msg
            c = err.__cause__
            if c is not None:
                msg = c.msg
            if root_cause(err).msg.startswith("cannot parse"):
                unparsed = unparsed + 1
            n = causes.get(msg)
            if n is None:
                causes[msg] = 1
            else:
                causes[msg] = n + 1
            if len(samples) < 4:
                samples.append(chain(err))
        else:
            for u in users:
                loaded = loaded + 1
                total_age = total_age + u.age
                total_score = total_score + u.score
    print("%d batches, %d users loaded, ages %d, scores %.1f" % (batches, loaded, total_age, total_score))
    print("unparsable numbers", unparsed)
    for msg in sorted(causes):
        print(msg, causes[msg])
    for s in samples:
        print(s)


main()
