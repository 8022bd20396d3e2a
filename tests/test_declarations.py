"""Mistakes in a native function's declaration stop the build.

A body reads its arguments by parameter name, and every annotation text is
either one the argument checks enforce or one listed as unchecked; both are
settled when the module is compiled. These tests compile small declarations
against the runtime's headers and expect the compiler to accept the sound
one and to reject each mistake, naming it.
"""
import shutil
import subprocess
import sysconfig
from pathlib import Path

import pytest

RUNTIME = Path(__file__).resolve().parents[1] / "src" / "vandrel"
COMPILER = shutil.which("c++") or shutil.which("g++")

pytestmark = pytest.mark.skipif(
    COMPILER is None or not (RUNTIME / "runtime" / "function.hpp").exists(),
    reason="needs a C++ compiler and the source tree")

SOURCE = """\
#include "runtime/function.hpp"
namespace vandrel {{
constexpr Param params[] = {{{params}}};
Ref body(Args<params> a) {{ return Ref::borrow(a[{read}]); }}
const FunctionSpec spec = {{"f", "f", nullptr, {returns}, implemented_by<body>}};
}}  // namespace vandrel
"""

SOUND = {"params": 'required("self"), optional("paths", "list[Path | str]"), '
                   'optional("ignore", "LoaderIgnore")',
         "read": '"paths"', "returns": '"dict[str, Any]"'}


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


@pytest.mark.parametrize("changes, reported", [
    ({"read": '"pahts"'}, "parameter_name_is_not_in_this_functions_table"),
    ({"params": 'required("self"), optional("paths", "lst[str]")'},
     "annotation_text_is_neither_enforced_nor_listed_as_unchecked"),
    ({"returns": '"Dict[str, Any]"'},
     "annotation_text_is_neither_enforced_nor_listed_as_unchecked"),
    ({"params": 'required("self"), optional("paths"), required("x")'},
     "not a def line Python accepts"),
    ({"params": 'required("self"), optional("paths"), optional("paths")'},
     "not a def line Python accepts"),
], ids=["misspelt-name", "unknown-annotation", "unknown-return-annotation",
        "required-after-default", "name-twice"])
def test_mistakes_do_not_compile(tmp_path, changes, reported):
    result = compile_declaration(tmp_path, **changes)
    assert result.returncode != 0
    assert reported in result.stderr
