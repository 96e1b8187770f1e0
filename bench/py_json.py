# A Python job: many small JSON texts parsed by the json module, fields read
# and converted, e-mail addresses taken apart by a compiled regular
# expression, and the results aggregated in dicts. About 2% of the texts are
# broken.
import json
import re


class Event:
    __slots__ = ("id", "user", "domain", "tags", "amount")

    def __init__(self, id, user, domain, tags, amount):
        self.id = id
        self.user = user
        self.domain = domain
        self.tags = tags
        self.amount = amount


def decode(text, email_re):
    obj = json.loads(text)
    email = str(obj["email"])
    m = email_re.match(email)
    domain = "?"
    if m:
        domain = str(m.group(2))
    return Event(
        id=int(obj["id"]),
        user=str(obj["user"]),
        domain=domain,
        tags=list(obj["tags"]),
        amount=float(obj["amount"]),
    )


def main():
    seed = 9

    def rnd(n):
        nonlocal seed
        seed = (seed * 1103515245 + 12345) % 2147483648
        return seed // 65536 % n

    users = ["ann", "bob", "cyd", "dee", "eve", "fay", "gus", "hal"]
    domains = ["example.org", "mail.test", "corp.example", "bad_domain"]
    tag_names = ["new", "vip", "late", "gift", "bulk", "eu", "us"]
    email_re = re.compile("^([a-z0-9.]+)@([a-z]+)\\.([a-z]+)$")
    by_domain = {}
    tag_counts = {}
    broken = 0
    ids = 0
    for i in range(80000):
        user = users[rnd(len(users))]
        tags = []
        for _ in range(rnd(4)):
            tags.append('"%s"' % tag_names[rnd(len(tag_names))])
        text = '{"id": %d, "user": "%s", "email": "%s.%d@%s", "tags": [%s], "amount": %d.%d}' % (
            i, user, user, rnd(100), domains[rnd(len(domains))], ", ".join(tags), rnd(1000), rnd(100))
        if rnd(50) == 0:
            text = text[0:len(text) // 2]
        try:
            ev = decode(text, email_re)
        except Exception:
            broken = broken + 1
            continue
        ids = (ids * 31 + ev.id) % 1000000007
        total = by_domain.get(ev.domain)
        if total is None:
            by_domain[ev.domain] = ev.amount
        else:
            by_domain[ev.domain] = total + ev.amount
        for tag in ev.tags:
            n = tag_counts.get(tag)
            if n is None:
                tag_counts[tag] = 1
            else:
                tag_counts[tag] = n + 1
    print(broken, ids)
    for d in sorted(by_domain):
        total = by_domain.get(d)
        if total is not None:
            print("%s %.2f" % (d, total))
    for t in sorted(tag_counts):
        print(t, tag_counts[t])


main()
