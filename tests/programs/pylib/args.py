"""A callable module named like the builtin `args`: importing it yields a
function, so a call of `args()` that reached it would quietly return its
list instead of the program's arguments."""
import sys


def _not_the_arguments():
    return ["from", "python", "args"]


_not_the_arguments.marker = "python"
sys.modules[__name__] = _not_the_arguments
