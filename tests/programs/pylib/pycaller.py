"""Python code that looks at whoever called it, as libraries do: a warning
blamed on the caller's line, the caller's frame and namespace, a log record
that names the caller's line."""
import inspect
import logging
import sys
import warnings


def deprecated(name):
    """Warns on behalf of the caller, as a deprecated function does."""
    warnings.warn(f"{name} is deprecated", DeprecationWarning, stacklevel=2)
    return name


def caller():
    """Where the call came from: the calling frame's file, line, function
    and whether its locals are its globals (a module's top level)."""
    f = inspect.currentframe().f_back
    name = f.f_code.co_filename.rsplit("/", 1)[-1]
    return f"{name}:{f.f_lineno} {f.f_code.co_name} top={f.f_locals is f.f_globals}"


def caller_module():
    """The __name__ of the namespace the caller runs in."""
    return sys._getframe(1).f_globals["__name__"]


def log_setup():
    """A logger whose records show where they were logged from."""
    handler = logging.StreamHandler(sys.stdout)
    handler.setFormatter(logging.Formatter("%(levelname)s %(filename)s:%(lineno)d %(funcName)s %(message)s"))
    log = logging.getLogger("pycaller")
    log.addHandler(handler)
    log.propagate = False
    return log


def fail(depth):
    """Raises from `depth` nested calls."""
    if depth == 0:
        raise ValueError("deep failure")
    return fail(depth - 1)
