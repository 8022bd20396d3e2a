"""The configuration file readers, compared against a plain-Python model."""

import contextlib
import io
import json
import sys
from pathlib import Path

import pytest
import yaml

import models
import vandrel.loader
from vandrel.loader import Loader

from_file = Loader._Loader__load_config__from_file
model_from_file = models.Loader._Loader__load_config__from_file

ROOT = Path(__file__).resolve().parent.parent
JSON_SUITE = ROOT / "../shared/corpora/json-test-suite/test_parsing"


# How the parser's RecursionError words the limit: a count of calls, or
# from 3.14 on the C stack's size.
RECURSION_LIMITS = ("maximum recursion depth", "Stack overflow (used ")


def outcome(read, path, ext):
    """What a read gives: result (as text), error and printed output."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            result = repr(read(path, ext))
        except BaseException as exc:
            result = (type(exc), str(exc))
    return result, out.getvalue()


def config_modules():
    return [name for name in sys.modules if name.startswith("config_module_")]


FILES = [
    # (file name, content as bytes, ext)
    ("a.yaml", b"a: 1\nb: [1, {c: null}]\n", "yaml"),
    ("a.yaml", b"", "YAML"),
    ("a.yaml", b"# only a comment\n", "yaml"),
    ("a.yaml", b"- 1\n", "yaml"),
    ("a.yaml", b"text\n", "yaml"),
    ("a.yaml", b"3\n", "yaml"),
    ("a.yaml", b"2.5\n", "yaml"),
    ("a.yaml", b"true\n", "yaml"),
    ("a.yaml", b"null\n", "yaml"),
    ("a.yaml", b"a: [1\n", "yaml"),
    ("a.yaml", b"a: !!python/object:os.system x\n", "yaml"),
    ("a.yaml", b"a: \xff\xfe\n", "yaml"),
    ("a.yaml", b"a: 1\n---\nb: 2\n", "yaml"),
    ("a.json", b'{"a": {"b": [1, 2.5, null]}}', "json"),
    ("a.json", b"", "json"),
    ("a.json", b"null", "Json"),
    ("a.json", b"[]", "json"),
    ("a.json", b'"text"', "json"),
    ("a.json", b"1", "json"),
    ("a.json", b"1.5", "json"),
    ("a.json", b"false", "json"),
    ("a.json", b'{"a": }', "json"),
    ("a.json", b'{"a": "\xe9"}', "json"),
    ("a.json", b"\xef\xbb\xbf{}", "json"),
    ("a.json", b"[" * 100_000, "json"),
    ("a.py", b"HOST = 'h'\n_PRIVATE = 1\nPORT = 8080\nVALUES = [1]\n"
             b"import os\nfrom os import getcwd\nclass C: pass\n"
             b"def f(): pass\ng = lambda: 0\n", "py"),
    ("a.py", b"import functools, collections\n"
             b"P = functools.partial(int, '1')\nM = 'x'.upper\n"
             b"O = collections.OrderedDict(a=1)\nN = None\nT = (1,)\n"
             b"K = collections.OrderedDict\nZ = 1\n", "PY"),
    ("a.py", b"A = 1\nraise ValueError('bad')\n", "py"),
    ("a.py", b"def __dir__():\n    return ['A', 'B', 'C']\nA = 1\nC = 3\n",
     "py"),
    ("a.py", b"def __dir__():\n    return ['A', 5]\nA = 1\n", "py"),
    ("a.py", b"this is not python\n", "py"),
    ("a.py", b"A = '\xff'\n", "py"),
    ("a.py", b"if __name__ == '__main__':\n    X = 1\nY = 2\n", "py"),
    ("a.PY", b"A = 1\n", "py"),
    ("a.py", b"A = 1\n", "env"),
]


@pytest.mark.parametrize("name, content, ext", FILES)
def test_reader_matches_model(tmp_path, name, content, ext):
    path = tmp_path / name
    path.write_bytes(content)
    native = outcome(from_file, path, ext)
    assert config_modules() == []
    assert native == outcome(model_from_file, path, ext)


class Swallowing:
    """A context manager that hands out a text stream and hides errors."""

    def __init__(self, stream):
        self.stream = stream

    def __enter__(self):
        return self.stream

    def __exit__(self, *exc_info):
        self.stream.close()
        return True


class Document:
    """A path-like object: the reader uses only its own methods."""

    def __init__(self, text):
        self.text = text

    def exists(self):
        return True

    def __format__(self, spec):
        return "<document>"

    def open(self, mode, encoding):
        return Swallowing(io.StringIO(self.text))


@pytest.mark.parametrize("text", ["{", "a: 1", '{"a": 1}', "[1]"])
@pytest.mark.parametrize("ext", ["yaml", "json"])
def test_path_like_objects_are_used_through_their_methods(text, ext):
    document = Document(text)
    assert outcome(from_file, document, ext) == outcome(model_from_file,
                                                         document, ext)


@pytest.mark.parametrize("ext", ["yml", "toml", "", "XML", ".yaml", "envs"])
def test_unsupported_extension_raises_before_the_path_is_used(capsys, ext):
    with pytest.raises(Exception) as info:
        from_file(path="no path at all", ext=ext)
    assert type(info.value) is Exception
    assert str(info.value) == f'Extension "{ext.lower()}" not supported'
    assert capsys.readouterr().out == ""


def test_supported_extensions_are_read_at_call_time(monkeypatch, tmp_path):
    monkeypatch.setattr(Loader, "supported_extensions", ["yaml"])
    with pytest.raises(Exception, match='Extension "json" not supported'):
        from_file(tmp_path / "x.json", "json")


class Text(str):
    pass


@pytest.mark.parametrize("ext, got, noted", [
    (None, "NoneType", False), (b"py", "bytes", False), (Text("py"), "Text",
                                                         True)])
def test_ext_must_be_exact_text(ext, got, noted):
    with pytest.raises(TypeError) as info:
        from_file(Path("x"), ext)
    assert str(info.value) == (
        f"Argument 'ext' has incorrect type (expected str, got {got})")
    assert hasattr(info.value, "__notes__") == noted


@pytest.mark.parametrize("ext", ["py", "yaml", "json", "env"])
def test_missing_file_gives_empty_dict_silently(tmp_path, capsys, ext):
    (tmp_path / "dangling").symlink_to(tmp_path / "nowhere")
    for path in (tmp_path / "missing", tmp_path / "dangling"):
        assert from_file(path, ext) == {}
    assert capsys.readouterr().out == ""
    with pytest.raises(AttributeError):
        from_file(str(tmp_path / "missing"), ext)


@pytest.mark.parametrize("ext", ["py", "yaml", "json"])
def test_file_that_cannot_be_opened_prints_one_line(tmp_path, capsys, ext):
    path = tmp_path / f"dir.{ext}"
    path.mkdir()
    assert from_file(path, ext) == {}
    out = capsys.readouterr().out
    assert out.startswith(f'Failed to load "{path}": ')
    assert out.count("\n") == 1
    assert from_file(path, "env") == {}


def test_failure_line_names_the_path_as_given(in_tmp, capsys):
    Path("bad.json").write_text("{")
    assert from_file(Path("bad.json"), "json") == {}
    error = pytest.raises(json.JSONDecodeError, json.loads, "{").value
    assert capsys.readouterr().out == f'Failed to load "bad.json": {error}\n'


@pytest.mark.parametrize("name, text", [("top.yaml", "- 1\n"),
                                        ("top.json", '"x"')])
def test_top_level_value_error_carries_a_note_naming_the_file(in_tmp, name,
                                                              text):
    Path(name).write_text(text)
    ext = name.split(".")[1]
    with pytest.raises(TypeError) as info:
        from_file(Path(name), ext)
    with pytest.raises(TypeError) as model:
        model_from_file(Path(name), ext)
    assert (str(info.value), info.value.__notes__) == \
        (str(model.value), model.value.__notes__)
    [note] = info.value.__notes__
    assert f'"{name}"' in note


def test_python_file_runs_as_a_registered_throwaway_module(tmp_path):
    path = tmp_path / "probe.py"
    path.write_text("import sys\nNAME = __name__\n"
                    "REGISTERED = sys.modules[__name__].__dict__ is globals()\n"
                    "FILE = __file__\n"
                    "RUNS = []\n")
    first, second = from_file(path, "py"), from_file(path, "py")
    assert first["NAME"] == f"config_module_{hash(str(path.absolute()))}"
    assert first["REGISTERED"] is True
    assert first["FILE"] == str(path)
    assert first == second and first["RUNS"] is not second["RUNS"]
    assert config_modules() == []


@pytest.mark.parametrize("code, error", [
    ("import sys\nsys.exit(3)\n", SystemExit),
    ("raise KeyboardInterrupt\n", KeyboardInterrupt),
])
def test_interruptions_propagate_and_the_module_entry_goes(tmp_path, capsys,
                                                          code, error):
    path = tmp_path / "stop.py"
    path.write_text(code)
    with pytest.raises(error):
        from_file(path, "py")
    assert config_modules() == []
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("library, function, ext", [
    (yaml, "safe_load", "yaml"), (json, "load", "json")])
@pytest.mark.parametrize("raised", [None, ValueError, KeyboardInterrupt])
def test_documents_are_closed_on_every_way_out(monkeypatch, tmp_path, capsys,
                                               library, function, ext,
                                               raised):
    streams = []

    def parser(**kwargs):
        streams.extend(kwargs.values())
        assert list(kwargs) == ["stream" if ext == "yaml" else "fp"]
        if raised:
            raise raised("stop")
        return {"read": kwargs.popitem()[1].read()}

    monkeypatch.setattr(library, function, parser)
    path = tmp_path / f"doc.{ext}"
    path.write_text("é")
    if raised is KeyboardInterrupt:
        with pytest.raises(KeyboardInterrupt):
            from_file(path, ext)
    else:
        expected = {} if raised else {"read": "é"}
        assert from_file(path, ext) == expected
    assert len(streams) == 1 and streams[0].closed
    assert streams[0].encoding == "utf-8"
    assert capsys.readouterr().out == (
        f'Failed to load "{path}": stop\n' if raised is ValueError else "")


def test_print_is_looked_up_as_module_code_would(monkeypatch, tmp_path):
    lines = []
    path = tmp_path / "bad.json"
    path.write_text("{")
    monkeypatch.setattr("builtins.print", lines.append)
    from_file(path, "json")
    monkeypatch.setattr(vandrel.loader, "print", lambda line: lines.append(
        "module: " + line), raising=False)
    from_file(path, "json")
    assert len(lines) == 2 and lines[1] == "module: " + lines[0]


def test_error_while_printing_chains_to_the_read_error(monkeypatch, tmp_path):
    def broken_print(line):
        raise OSError("stdout gone")

    monkeypatch.setattr("builtins.print", broken_print)
    path = tmp_path / "bad.json"
    path.write_text("{")
    with pytest.raises(OSError) as info:
        from_file(path, "json")
    assert type(info.value.__context__) is json.JSONDecodeError


@pytest.mark.skipif(not JSON_SUITE.is_dir(), reason="corpora not present")
def test_json_test_suite_documents(tmp_path):
    """Every document gives a dict, None, a printed line or the TypeError."""
    kinds = set()
    for document in sorted(JSON_SUITE.iterdir()):
        result, printed = outcome(from_file, document, "json")
        if not any(limit in printed for limit in RECURSION_LIMITS):
            # (where nesting hits the limit depends on the caller's depth)
            assert (result, printed) == outcome(model_from_file, document,
                                                "json")
        if printed:
            assert printed.startswith(f'Failed to load "{document}": ')
            assert printed.count("\n") == 1 and result == "{}"
            kinds.add("printed")
        elif isinstance(result, tuple):
            assert result[0] is TypeError
            assert result[1].startswith("Expected dict, got ")
            kinds.add("TypeError")
        else:
            kinds.add("value")
    assert kinds == {"printed", "TypeError", "value"}
