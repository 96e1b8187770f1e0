"""A module that is itself callable: importing it yields a function."""
import sys


def _twice(x):
    return x * 2


sys.modules[__name__] = _twice
