"""The methods behave like Python functions: signatures, help and binding."""

import collections
import inspect
import pydoc
import re
from pathlib import Path

import pytest

import models
from vandrel.exclusion import LoaderIgnore
from vandrel.loader import Loader
from vandrel.node import Node

pytestmark = pytest.mark.usefixtures("reset_loader")

IGNORE_PROPERTIES = ("files", "file_masks", "paths", "path_masks",
                     "env_names", "env_name_masks")

NATIVE = {"Loader": Loader, "LoaderIgnore": LoaderIgnore, "Node": Node}
# The same classes written as plain Python, to compare against.
REFERENCE = {"Loader": models.Loader, "LoaderIgnore": models.LoaderIgnore,
             "Node": models.Node}


SIGNATURES = [
    lambda ns: ns["Loader"].__init__,
    lambda ns: ns["Loader"].__new__,
    lambda ns: ns["Loader"]._Loader__load_config,
    lambda ns: ns["Loader"]._Loader__enrich,
    lambda ns: ns["Loader"]._Loader__load_config__from_env,
    lambda ns: ns["Loader"]._Loader__load_config__from_file,
    lambda ns: ns["Loader"]()._Loader__load_config__from_file,
    lambda ns: ns["Loader"].config.fget,
    lambda ns: ns["Loader"],
    lambda ns: ns["LoaderIgnore"].__init__,
    lambda ns: ns["LoaderIgnore"].is_ignored,
    lambda ns: ns["LoaderIgnore"],
    lambda ns: ns["LoaderIgnore"]().is_ignored,
    lambda ns: ns["LoaderIgnore"]().__init__,
    lambda ns: ns["Node"],
    lambda ns: ns["Node"].__init__,
    lambda ns: ns["Node"].__getattr__,
    lambda ns: ns["Node"].__setattr__,
    lambda ns: ns["Node"].__delattr__,
    lambda ns: ns["Node"].__repr__,
    lambda ns: ns["Node"].as_dict.fget,
    lambda ns: ns["Node"]().__setattr__,
] + [lambda ns, name=name: getattr(ns["LoaderIgnore"], name).fget
     for name in IGNORE_PROPERTIES]


@pytest.mark.parametrize("reach", SIGNATURES)
def test_signature_matches_python_equivalent(reach):
    assert str(inspect.signature(reach(NATIVE))) == str(
        inspect.signature(reach(REFERENCE)))


def test_bound_method_drops_self():
    ign = LoaderIgnore()
    assert str(inspect.signature(ign.is_ignored)) == (
        "(path: 'Path' = None, name: 'str' = None) -> 'bool'")


def render_doc(obj):
    """pydoc's plain text with every signature on one line: from Python
    3.13 on it puts the parameters of a long one on lines of their own."""
    text = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    text = re.sub(r"\(\n[ |]*", "(", text)
    text = re.sub(r",\n[ |]*(?=\w)", ", ", text)
    return re.sub(r"\n[ |]*\)", ")", text)


def signature_in_help(text, name):
    """The signature ``help()`` shows for ``name``: how pydoc writes an
    annotation differs between versions (3.14 drops the quotes of text
    annotations), so the tests compare it with the Python class's."""
    return re.search(rf"\b{name}\(.*\)(?: -> .*)?", text).group(0)


@pytest.mark.parametrize("reach, name", [
    (lambda ns: ns["LoaderIgnore"].is_ignored, "is_ignored"),
    (lambda ns: ns["Loader"], "__init__"),
    (lambda ns: ns["LoaderIgnore"], "is_ignored"),
    (lambda ns: ns["LoaderIgnore"], "__init__"),
])
def test_help_shows_signature_as_for_python(reach, name):
    assert signature_in_help(render_doc(reach(NATIVE)), name) == (
        signature_in_help(render_doc(reach(REFERENCE)), name))


def test_help_shows_docstrings_and_class_members():
    text = render_doc(LoaderIgnore.is_ignored)
    assert ("Check if a file path or environment variable name should be "
            "ignored.") in text
    assert ":param name: env-var name" in text
    assert "is_ignored(self, path: " in text

    text = render_doc(Loader)
    assert "__init__(self, path: " in text
    assert "Init Config[Loader] class." in text
    assert ":param ignor: objects to be ignored" in text

    text = render_doc(LoaderIgnore)
    for name in IGNORE_PROPERTIES:
        assert f"\n |  {name}\n" in text


BINDING_ERRORS = [
    # too many positional arguments
    lambda ns: ns["LoaderIgnore"]().is_ignored(None, None, None),
    lambda ns: ns["LoaderIgnore"].is_ignored(None, None, None, None),
    lambda ns: ns["LoaderIgnore"](*[None] * 13),
    lambda ns: ns["Loader"](*[None] * 9),
    lambda ns: ns["Loader"]()._Loader__load_config(None),
    lambda ns: ns["Loader"]._Loader__enrich({}, {}, {}),
    lambda ns: ns["Loader"]()._Loader__load_config__from_env({}, None, None,
                                                              None),
    lambda ns: ns["Loader"]._Loader__load_config__from_file(1, 2, 3),
    lambda ns: ns["LoaderIgnore"].files.fget(None, None),
    # unknown keyword
    lambda ns: ns["LoaderIgnore"](bogus=1),
    lambda ns: ns["LoaderIgnore"]().is_ignored(bogus=1),
    lambda ns: ns["Loader"](bogus=1),
    lambda ns: ns["Loader"]._Loader__enrich({}, old={}),
    lambda ns: ns["Loader"]._Loader__load_config__from_env({}, sep=":"),
    lambda ns: ns["Loader"].config.fget(None, bogus=1),
    # a parameter given twice
    lambda ns: ns["LoaderIgnore"]("a", file="b"),
    lambda ns: ns["LoaderIgnore"]().is_ignored(Path("a"), path=Path("a")),
    lambda ns: ns["LoaderIgnore"]().is_ignored(None, None, name=None),
    lambda ns: ns["Loader"]("a", path="b"),
    lambda ns: ns["Loader"]._Loader__enrich({}, current={}),
    lambda ns: ns["Loader"]._Loader__load_config__from_file(1, 2, ext=3),
    lambda ns: ns["LoaderIgnore"].is_ignored(ns["LoaderIgnore"](), self=1),
    # a required argument missing
    lambda ns: ns["LoaderIgnore"].is_ignored(),
    lambda ns: ns["LoaderIgnore"].is_ignored(name="x"),
    lambda ns: ns["LoaderIgnore"].__init__(),
    lambda ns: ns["Loader"].__init__(),
    lambda ns: ns["Loader"].__new__(),
    lambda ns: ns["Loader"]._Loader__load_config(),
    lambda ns: ns["Loader"]._Loader__enrich(),
    lambda ns: ns["Loader"]._Loader__load_config__from_env(prefix=None),
    lambda ns: ns["Loader"]._Loader__load_config__from_file(),
    lambda ns: ns["Loader"]._Loader__load_config__from_file(ext="py"),
    lambda ns: ns["Loader"].config.fget(),
    lambda ns: ns["LoaderIgnore"].env_name_masks.fget(),
    lambda ns: ns["Node"](None, None, None),
    lambda ns: ns["Node"](bogus=1),
    lambda ns: ns["Node"]({}, config={}),
    lambda ns: ns["Node"].__init__(),
    lambda ns: ns["Node"].__getattr__(None),
    lambda ns: ns["Node"].__setattr__(None, "x"),
    lambda ns: ns["Node"].__delattr__(None, "x", 1),
    lambda ns: ns["Node"].__repr__(),
    lambda ns: ns["Node"].as_dict.fget(),
]


@pytest.mark.parametrize("call", BINDING_ERRORS)
def test_binding_errors_match_python(call, reset_loader):
    with pytest.raises(TypeError) as expected:
        call(REFERENCE)
    reset_loader._Loader__instance = None
    with pytest.raises(TypeError) as info:
        call(NATIVE)
    assert type(info.value) is TypeError
    assert str(info.value) == str(expected.value)


def test_binding_errors_have_pythons_wording():
    with pytest.raises(TypeError) as info:
        LoaderIgnore().is_ignored(1, 2, 3)
    assert str(info.value) == ("LoaderIgnore.is_ignored() takes from 1 to 3 "
                               "positional arguments but 4 were given")
    with pytest.raises(TypeError) as info:
        LoaderIgnore(bogus=1)
    assert str(info.value) == ("LoaderIgnore.__init__() got an unexpected "
                               "keyword argument 'bogus'")
    with pytest.raises(TypeError) as info:
        LoaderIgnore.is_ignored()
    assert str(info.value) == ("LoaderIgnore.is_ignored() missing 1 required "
                               "positional argument: 'self'")


class StrSub(str):
    pass


class ListSub(list):
    pass


LONG = type("A" * 250, (), {})

TYPE_CHECKS = [
    # (call, parameter, expected type, given type's name, noted)
    (lambda: LoaderIgnore().is_ignored(name=1), "name", "str", "int", False),
    (lambda: LoaderIgnore().is_ignored(None, StrSub()), "name", "str",
     "StrSub", True),
    (lambda: LoaderIgnore(None, ("a",)), "files", "list", "tuple", False),
    (lambda: LoaderIgnore(file_masks=collections.UserList()), "file_masks",
     "list", "UserList", False),
    (lambda: LoaderIgnore(env_names=collections.deque()), "env_names", "list",
     "collections.deque", False),
    (lambda: LoaderIgnore(env_name_masks=ListSub()), "env_name_masks",
     "list", "ListSub", True),
    (lambda: Loader(None, None, StrSub("P")), "env_prefix", "str", "StrSub",
     True),
    (lambda: Loader(extension=3.5), "extension", "str", "float", False),
    (lambda: Loader(order={}), "order", "list", "dict", False),
    # the first wrong parameter in parameter order is reported
    (lambda: LoaderIgnore(env_name=1, path_mask=2, file_masks=3),
     "file_masks", "list", "int", False),
    (lambda: Loader(order=1, extension=ListSub(), env_separator=StrSub()),
     "env_separator", "str", "StrSub", True),
    # long type names are cut at 200 characters
    (lambda: LoaderIgnore(files=LONG()), "files", "list", "A" * 200, False),
    (lambda: Loader(env_prefix=LONG()), "env_prefix", "str", "A" * 200,
     False),
    (lambda: LoaderIgnore().is_ignored(name=LONG()), "name", "str",
     "A" * 200, False),
]


@pytest.mark.parametrize("call, param, expected, got, noted", TYPE_CHECKS)
def test_annotation_type_checks(call, param, expected, got, noted):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == (
        f"Argument '{param}' has incorrect type "
        f"(expected {expected}, got {got})")
    if noted:
        assert len(info.value.__notes__) == 1
        assert type(info.value.__notes__[0]) is str
    else:
        assert not hasattr(info.value, "__notes__")


def test_none_is_accepted_for_every_checked_parameter():
    LoaderIgnore(*[None] * 12)
    assert LoaderIgnore().is_ignored(None, None) is False
    Loader(*[None] * 8)
