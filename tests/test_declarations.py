"""Mistakes in a native function's or class's declaration stop the build.

A body reads its arguments by parameter name, and every annotation text is
either one the argument checks enforce or one its module declares
unchecked; a class's slot table names each slot by a private name of that
class, from which its ``__slots__`` and member descriptors are made; a
private function's name is written through the mangled name the code uses;
class-body keys and module globals are ``Name`` constants. All of this is
settled when the module is compiled. These tests compile small
declarations against the runtime's headers and expect the compiler to
accept the sound one and to reject each mistake, naming it.
"""
import collections
import re
import shutil
import subprocess
import sysconfig
import types
from pathlib import Path

import pytest

RUNTIME = Path(__file__).resolve().parents[1] / "src" / "vandrel"
COMPILER = shutil.which("c++") or shutil.which("g++")

pytestmark = pytest.mark.skipif(
    COMPILER is None or not (RUNTIME / "runtime" / "classes.hpp").exists(),
    reason="needs a C++ compiler and the source tree")

SOURCE = """\
#include "runtime/classes.hpp"
#include "runtime/module.hpp"
namespace vandrel {{
constexpr Name Owner_name{{"Owner"}}, Other_name{{"Other"}};
constexpr Name slot_name{{{slot}}}, method_name{{"_Owner__method"}};
constexpr UncheckedAnnotations unchecked{{"LoaderIgnore", "Path | str"}};
constexpr Param params[] = {{{params}}};
Ref run(Args<params> a) {{ return Ref::borrow(a[{read}]); }}
constexpr FunctionSpec spec = {{
    .name = {name}, .returns = {returns}, .body = implemented_by<run>}};
struct Owner {{
    PyObject_HEAD
    PyObject* field;
    static constexpr const Name& name = Owner_name;
    static const PyMemberDef slots[];
}};
constexpr PyMemberDef Owner::slots[] = {{
    slot(slot_name, offsetof(Owner, field)), end_of_slots}};
void exec(PyObject* module) {{
    add_global(module, {bound}, make_class<Owner>(module, {{
        body::slots(), body::method(spec), {entry}}}));
}}
}}  // namespace vandrel
"""

SOUND = {"params": 'required("self"), optional("paths", "list[Path | str]"), '
                   'optional("ignore", unchecked["LoaderIgnore"])',
         "read": '"paths"', "returns": '"dict[str, Any]"',
         "name": "as_written(Owner_name, method_name)",
         "slot": '"_Owner__field"',
         "entry": "body::value(Other_name, Ref::none())",
         "bound": "Owner_name"}


def compile_declaration(tmp_path, **changes):
    source = tmp_path / "declaration.cpp"
    source.write_text(SOURCE.format(**{**SOUND, **changes}))
    return subprocess.run(
        [COMPILER, "-std=c++20", "-fsyntax-only", f"-I{RUNTIME}",
         f"-I{sysconfig.get_paths()['include']}", str(source)],
        capture_output=True, text=True)


def test_sound_declaration_compiles(tmp_path):
    result = compile_declaration(tmp_path)
    assert result.returncode == 0, result.stderr


NOT_PRIVATE = "name_is_not_a_private_name_of_the_class"
NOT_ANNOTATION = "annotation_text_is_neither_enforced_nor_declared_unchecked"


@pytest.mark.parametrize("changes, reported", [
    ({"read": '"pahts"'}, "parameter_name_is_not_in_this_functions_table"),
    ({"params": 'required("self"), optional("paths", "lst[str]")'},
     NOT_ANNOTATION),
    ({"returns": '"Dict[str, Any]"'}, NOT_ANNOTATION),
    ({"params": 'required("self"), optional("ignore", "LoaderIgnore")'},
     NOT_ANNOTATION),
    ({"params": 'required("self"), optional("ignore", unchecked["Pth"])'},
     "annotation_text_is_not_among_this_modules_unchecked_annotations"),
    ({"params": 'required("self"), optional("paths"), required("x")'},
     "not a def line Python accepts"),
    ({"params": 'required("self"), optional("paths"), optional("paths")'},
     "not a def line Python accepts"),
    ({"slot": '"_Other__field"'}, NOT_PRIVATE),
    ({"slot": '"field"'}, NOT_PRIVATE),
    ({"slot": '"_Owner__field__"'}, NOT_PRIVATE),
    ({"name": "as_written(Other_name, method_name)"}, NOT_PRIVATE),
    ({"entry": 'body::value("key", Ref::none())'}, "vandrel::Name"),
    ({"bound": '"Owner"'}, "vandrel::Name"),
], ids=["misspelt-name", "unknown-annotation", "unknown-return-annotation",
        "undeclared-module-annotation", "misspelt-unchecked-annotation",
        "required-after-default", "name-twice", "slot-of-another-class",
        "slot-not-private", "slot-special-name",
        "private-name-of-another-class", "class-body-key-as-literal",
        "global-as-literal"])
def test_mistakes_do_not_compile(tmp_path, changes, reported):
    result = compile_declaration(tmp_path, **changes)
    assert result.returncode != 0
    assert reported in result.stderr


# ---------------------------------------------------------------------------
# Each name written once
# ---------------------------------------------------------------------------

def string_literals(source):
    """The texts of the ordinary string literals of C++ ``source``, leaving
    out comments, raw strings (the docstrings) and parameter names (declared
    in a function's table, read as ``a["name"]``: the ``def`` line's names,
    which the compiler matches)."""
    source = re.sub(r'R"\((.|\n)*?\)"', "", source)
    source = re.sub(r"/\*(.|\n)*?\*/|//[^\n]*", "", source)
    source = re.sub(r'\b(required|optional|var_positional|var_keyword|a)'
                    r'([(\[])"[^"]*"', r"\1\2", source)
    return re.findall(r'"((?:[^"\\\n]|\\.)*)"', source)


def private_forms(cls, name):
    """The forms a name of ``cls``'s body may be written in: a private name
    mangled ("_Loader__paths") and as the class writes it ("__paths")."""
    prefix = "_" + cls.__name__.lstrip("_")
    if name.startswith(prefix + "__") and not name.endswith("__"):
        return {name, name[len(prefix):]}
    return {name}


def module_classes():
    import vandrel.exclusion
    import vandrel.extensions
    import vandrel.loader
    import vandrel.node
    return [("exclusion.cpp", vandrel.exclusion.LoaderIgnore),
            ("extensions.cpp", vandrel.extensions._Extensions),
            ("loader.cpp", vandrel.loader.Loader),
            ("node.cpp", vandrel.node.Node)]


@pytest.mark.parametrize("source, cls", module_classes(),
                         ids=lambda value: getattr(value, "__name__", value))
def test_class_body_names_are_written_once(source, cls):
    """No key of the class's namespace, nor a slot's mangled name, is
    written as a literal twice in the module's source, in either form of a
    private name: the tables give the rest."""
    literals = collections.Counter(
        string_literals((RUNTIME / source).read_text()))
    names = set(vars(cls)) | {member for member in vars(cls)
                              if isinstance(vars(cls)[member],
                                            types.MemberDescriptorType)}
    for name in names:
        written = sum(literals[form] for form in private_forms(cls, name))
        assert written <= 1, (name, written)
