"""An application with its own regular ``tools`` package hides the ``tools``
namespace portion that vandrel installs, so ``vandrel.node`` cannot import
``tools.common.AttributeManager``. The import error stays the interpreter's,
with a note that names the cause and the fix; each fix the note gives works.
"""

import json
import subprocess
import sys
import textwrap

import pytest

from trees import write

EXTEND_PATH = '__path__ = __import__("pkgutil").extend_path(__path__, __name__)\n'
REEXPORT = "from vandrel.tools_common import AttributeManager\n"

# Run in the application's directory, as `python app.py` would: the
# application's own `tools` comes first on sys.path.
SCRIPT = textwrap.dedent("""
    import json
    import sys

    def outcome(statement):
        try:
            exec(statement, {})
        except ImportError as error:
            return [type(error).__name__, str(error),
                    getattr(error, "__notes__", [])]
        return None

    node = outcome("import vandrel.node")
    plain = outcome("from tools.common import AttributeManager")
    if node is None:
        import vandrel.node
        import vandrel.tools_common
        locked = vandrel.node.Node({"a": 1}, read_only=True)
        try:
            locked.a = 2
        except RuntimeError:
            pass
        node = {"same class": vandrel.node.AttributeManager
                is vandrel.tools_common.AttributeManager,
                "locked": locked.a == 1}
    print(json.dumps([node, plain]))
""")


def import_node(app, files):
    write(app, files)
    result = subprocess.run([sys.executable, "-c", SCRIPT], cwd=app,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# The application's tools package, the error it causes, the line of the note
# that gives the fix, and the fixes.
SHADOWING = {
    "package without common.py": (
        {"tools/__init__.py": ""},
        "ModuleNotFoundError", "No module named 'tools.common'",
        "extend_path",
        [{"tools/__init__.py": EXTEND_PATH},
         {"tools/common.py": REEXPORT}],
    ),
    "package with its own common.py": (
        {"tools/__init__.py": "", "tools/common.py": "OTHER = 1\n"},
        "ImportError", "cannot import name 'AttributeManager' from "
                       "'tools.common'",
        "its own tools.common",
        [{"tools/common.py": "OTHER = 1\n" + REEXPORT}],
    ),
}


@pytest.mark.parametrize("case", SHADOWING.values(), ids=SHADOWING.keys())
def test_shadowing_tools_package_is_explained_and_each_fix_works(tmp_path,
                                                                 case):
    files, error_type, message, cause, fixes = case
    node, plain = import_node(tmp_path / "broken", files)
    # Type and message are the interpreter's own; only vandrel adds the note.
    assert node[:2] == plain[:2]
    assert node[0] == error_type and node[1].startswith(message)
    assert plain[2] == [] and len(node[2]) == 1
    note = node[2][0]
    init = tmp_path / "broken" / "tools" / "__init__.py"
    assert f"The regular package 'tools' ({init})" in note
    assert cause in note
    assert REEXPORT.strip() in note
    if "extend_path" in cause:
        assert EXTEND_PATH.strip() in note

    for number, fix in enumerate(fixes):
        fixed, _ = import_node(tmp_path / f"fixed{number}", {**files, **fix})
        assert fixed == {"same class": True, "locked": True}


def test_a_failure_inside_the_applications_tools_common_gets_no_note(
        tmp_path):
    files = {"tools/__init__.py": "",
             "tools/common.py": "import no_such_module\n"}
    node, plain = import_node(tmp_path, files)
    assert node == plain == ["ModuleNotFoundError",
                             "No module named 'no_such_module'", []]
