# Report building: generated orders are grouped by region and written out as
# a text report with aligned columns (printf-style widths and precisions),
# thousands separators built by hand, headings, per-customer totals and
# joins; the finished text is then read back line by line.


class Order:
    __slots__ = ("id", "customer", "region", "items", "cents", "status")

    def __init__(self, id, customer, region, items, cents, status):
        self.id = id
        self.customer = customer
        self.region = region
        self.items = items
        self.cents = cents
        self.status = status


def make_orders(n):
    seed = 3

    def rnd(m):
        nonlocal seed
        seed = (seed * 1103515245 + 12345) % 2147483648
        return seed // 65536 % m

    syllables = ["ka", "lo", "mi", "ren", "sa", "to", "vi", "zu", "an", "el"]
    regions = ["north", "south", "east", "west", "central", "islands", "coast", "hills"]
    statuses = ["shipped", "pending", "returned", "shipped", "shipped", "cancelled"]
    customers = []
    for i in range(300):
        name = syllables[rnd(10)] + syllables[rnd(10)] + syllables[i % 10]
        customers.append(name.upper()[0:1] + name[1:len(name)] + " " + syllables[rnd(10)].upper())
    orders = []
    for i in range(n):
        orders.append(Order(
            id=100000 + i,
            customer=customers[rnd(len(customers))],
            region=regions[rnd(len(regions))],
            items=1 + rnd(20),
            cents=rnd(50000000),
            status=statuses[rnd(len(statuses))],
        ))
    return orders


def money(cents):
    """Renders cents as dollars with thousands separators: 1234567 is
    "12,345.67"."""
    whole = str(cents // 100)
    frac = ("%d" % (cents % 100 + 100))[1:3]
    groups = []
    end = len(whole)
    while end > 3:
        groups.append(whole[end - 3:end])
        end = end - 3
    out = whole[0:end]
    for i in range(len(groups)):
        out = out + "," + groups[len(groups) - 1 - i]
    return out + "." + frac


def section(region, orders):
    lines = []
    lines.append("== " + region.upper() + " " + "=" * (60 - len(region)))
    lines.append("%8s %16s %6s %16s %10s" % ("order", "customer", "items", "amount", "status"))
    total = 0
    by_customer = {}
    for o in orders:
        lines.append("%8d %16s %6d %16s %10s" % (o.id, o.customer, o.items, money(o.cents), o.status))
        if o.status != "cancelled":
            total = total + o.cents
            c = by_customer.get(o.customer)
            if c is None:
                by_customer[o.customer] = o.cents
            else:
                by_customer[o.customer] = c + o.cents
    best = ""
    best_cents = 0
    for name in sorted(by_customer):
        c = by_customer.get(name)
        if c is not None:
            if c > best_cents:
                best = name
                best_cents = c
    lines.append("%d orders, %d customers, total %s, mean %.2f" % (
        len(orders), len(by_customer), money(total), float(total) / float(len(orders)) / 100.0))
    lines.append("best customer: %s (%s)" % (best, money(best_cents)))
    return lines


def main():
    orders = make_orders(120000)
    regions = []
    for o in orders:
        if o.region not in regions:
            regions.append(o.region)
    parts = []
    for region in sorted(regions):
        mine = list(filter(lambda o: o.region == region, orders))
        parts.append("\n".join(section(region, mine)))
    report = "\n\n".join(parts) + "\n"
    shipped = 0
    sum = 0
    for line in report.splitlines():
        if "shipped" in line:
            shipped = shipped + 1
        sum = (sum * 31 + len(line)) % 1000000007
    lines = report.splitlines()
    print(len(report), len(lines), shipped, sum)
    print(lines[0])
    print(lines[2])
    print(lines[len(lines) - 1])


main()
