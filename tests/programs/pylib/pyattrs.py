"""A module whose attributes change while a program keeps calling them."""


def name():
    return "first"


def third():
    return "third"


def sqrt(x):
    return "pyattrs.sqrt"


def _hidden():
    return "hidden"


def rebind():
    global name

    def name():
        return "second"


def drop():
    global name
    del name


def restore():
    globals()["name"] = lambda: "restored"
