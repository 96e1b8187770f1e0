"""Small Python objects that the golden programs drive through the bridge."""


class Recorder:
    """A context manager that prints what __enter__ and __exit__ receive and
    suppresses failures when asked to."""

    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress

    def __enter__(self):
        print(f"enter {self.name}")
        return self

    def __exit__(self, typ, exc, tb):
        if typ is None:
            print(f"exit {self.name}: clean", exc, tb)
        else:
            kind = f"{typ.__module__}.{typ.__name__}"
            print(f"exit {self.name}: {kind} {exc!s} subclass of Exception: {issubclass(typ, Exception)}")
        return self.suppress


class Done(StopIteration):
    """A subclass of StopIteration: it ends an iteration like its base."""


class Countdown:
    """Yields n, n-1, ..., 1, then ends with Done, or raises ValueError when
    `broken`."""

    def __init__(self, n, broken=False):
        self.n = n
        self.broken = broken

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            if self.broken:
                raise ValueError("countdown broke")
            raise Done()
        self.n -= 1
        return self.n + 1


class BadStr:
    """An object whose str() raises."""

    def __str__(self):
        raise RuntimeError("no text for you")


class Vec:
    """Supports @ (dot product) and records attributes set on it."""

    def __init__(self, *xs):
        self.xs = list(xs)

    def __matmul__(self, other):
        return sum(a * b for a, b in zip(self.xs, other.xs))

    def __repr__(self):
        return f"Vec{tuple(self.xs)}"
