# Record aggregation: generated sales records grouped by region and product
# into a dict of per-group statistics, by day into a dict of totals, then
# summarised per region with its best-selling product.


class Sale:
    __slots__ = ("region", "product", "qty", "cents", "day")

    def __init__(self, region, product, qty, cents, day):
        self.region = region
        self.product = product
        self.qty = qty
        self.cents = cents
        self.day = day


class Stats:
    __slots__ = ("count", "qty", "revenue", "largest")

    def __init__(self, count, qty, revenue, largest):
        self.count = count
        self.qty = qty
        self.revenue = revenue
        self.largest = largest


class Summary:
    __slots__ = ("region", "revenue", "products")

    def __init__(self, region, revenue, products):
        self.region = region
        self.revenue = revenue
        self.products = products


def make_sales(n):
    seed = 11

    def rnd(m):
        nonlocal seed
        seed = (seed * 1103515245 + 12345) % 2147483648
        return seed // 65536 % m

    regions = ["north", "south", "east", "west", "central", "islands"]
    products = []
    for i in range(40):
        products.append("item-%d" % (i * 37 % 101))
    sales = []
    for i in range(n):
        sales.append(Sale(
            region=regions[rnd(len(regions))],
            product=products[rnd(len(products))],
            qty=1 + rnd(12),
            cents=99 + rnd(20000),
            day=i // 500,
        ))
    return sales


def main():
    sales = make_sales(250000)
    groups = {}
    by_day = {}
    for s in sales:
        amount = s.qty * s.cents
        key = s.region + "/" + s.product
        st = groups.get(key)
        if st is None:
            groups[key] = Stats(count=1, qty=s.qty, revenue=amount, largest=amount)
        else:
            st.count = st.count + 1
            st.qty = st.qty + s.qty
            st.revenue = st.revenue + amount
            if amount > st.largest:
                st.largest = amount
        d = by_day.get(s.day)
        if d is None:
            by_day[s.day] = amount
        else:
            by_day[s.day] = d + amount
    regions = {}
    for key, st in groups.items():
        parts = key.split("/")
        r = regions.get(parts[0])
        if r is None:
            regions[parts[0]] = Summary(region=parts[0], revenue=st.revenue, products=[parts[1]])
        else:
            r.revenue = r.revenue + st.revenue
            r.products.append(parts[1])
    for name in sorted(regions):
        r = regions.get(name)
        if r is not None:
            best = ""
            best_revenue = 0
            for p in sorted(r.products):
                st = groups.get(name + "/" + p)
                if st is not None:
                    if st.revenue > best_revenue:
                        best = p
                        best_revenue = st.revenue
            print(name, len(r.products), r.revenue, best, best_revenue)
    best_day = 0
    best_total = 0
    for day, total in by_day.items():
        if total > best_total:
            best_day = day
            best_total = total
    check_sum = 0
    for st in groups.values():
        check_sum = (check_sum * 31 + st.count * 7 + st.qty + st.largest) % 1000000007
    print(len(groups), len(by_day), best_day, best_total, check_sum)


main()
