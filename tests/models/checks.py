"""The argument and result checks the native runtime derives from the
annotations, written once for every model.

A parameter annotated ``str``, ``bool``, ``list`` or ``dict`` (``list[...]``
and ``dict[...]`` count as ``list`` and ``dict``) accepts exactly that type,
and ``None`` where its default is ``None``; a result annotated with a dict
type must be exactly a ``dict`` or ``None``. The models call these checks at
the top of each method body, in parameter order, as the runtime does before
it runs the body.
"""

HEAPTYPE = 1 << 9  # Py_TPFLAGS_HEAPTYPE


def type_name(cls):
    """The name a type error shows (the type's ``tp_name``): the bare name
    for classes made at run time and for built-ins, dotted for the other
    types written in C (``collections.OrderedDict``)."""
    if cls.__flags__ & HEAPTYPE or cls.__module__ == "builtins":
        return cls.__name__
    return f"{cls.__module__}.{cls.__name__}"


def _cut(text):
    """``%.200s``: at most 200 bytes of UTF-8, a split character replaced."""
    return text.encode("utf-8", "surrogatepass")[:200].decode("utf-8",
                                                               "replace")


def check_argument(value, expected, param, none_allowed=True):
    if (value is None and none_allowed) or type(value) is expected:
        return
    given = type_name(type(value))
    error = TypeError(f"Argument '{_cut(param)}' has incorrect type (expected "
                      f"{_cut(expected.__name__)}, got {_cut(given)})")
    if issubclass(type(value), expected):
        error.add_note("Subclasses of built-in types are not accepted: pass "
                       f"a plain {_cut(expected.__name__)}, not a "
                       f"{_cut(given)}.")
    raise error


def check_result(value, expected):
    """``value`` itself when it is exactly of type ``expected`` or ``None``."""
    if value is None or type(value) is expected:
        return value
    raise TypeError(f"Expected {expected.__name__}, got "
                    f"{_cut(type_name(type(value)))}")
