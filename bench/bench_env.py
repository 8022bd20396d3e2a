"""Environment reader: `Loader._Loader__load_config__from_env` against the
same algorithm written in plain Python, over 1,000 variables under a prefix
with a realistic mix of values, plus some of the process's usual ones.
"""
import ast

import harness
from vandrel.loader import Loader

TRUE_WORDS = ("true", "yes", "on", "enabled")
FALSE_WORDS = ("false", "no", "off", "disabled")


def read_env(env_vars, prefix=None, separator=None):
    """The reader's algorithm in plain Python."""
    if separator is None:
        separator = ":"
    prefix_ = "" if prefix is None else prefix + separator
    config = {}
    for name, value in env_vars.items():
        if not name.startswith(prefix_):
            continue
        parts = [piece.lower().replace("-", "_")
                 for piece in name[len(prefix_):].split(sep=separator) if piece]
        if not parts:
            continue
        if value.lower() in TRUE_WORDS:
            typed = True
        elif value.lower() in FALSE_WORDS:
            typed = False
        else:
            try:
                typed = ast.literal_eval(value)
            except Exception:
                typed = value
        node = config
        for part in parts[:-1]:
            if part not in node or not isinstance(node[part], dict):
                node[part] = {}
            node = node[part]
        node[parts[-1]] = typed
    return config


# The six kinds of value, in equal shares.
VALUES = [
    lambda i: (f"/var/lib/service-{i}/data", f"/etc/app/conf.d/{i}.conf")[i % 2],
    lambda i: (f"db{i}.internal.example.com", f"svc{i}.example.org:{8000 + i}")[i % 2],
    lambda i: ("info", "debug", "production", "eu-west-1", "staging")[i % 5],
    lambda i: str((1000 + i, i * 7, 0, 65535)[i % 4]),
    lambda i: ("true", "off", "Yes", "enabled", "False")[i % 5],
    lambda i: (f'["a{i}", "b{i}"]', f"[{i}, {i + 1}, {i + 2}]")[i % 2],
]


def environment():
    env = {"HOME": "/root", "PATH": "/usr/local/bin:/usr/bin:/bin",
           "LANG": "C.UTF-8", "SHLVL": "1", "TERM": "xterm"}
    for i in range(1000):
        section = ("DB", "CACHE", "HTTP", "LOG", "FEATURE-FLAGS")[i % 5]
        name = f"APP__{section}__GROUP{i % 37}__KEY-{i}"
        if i % 3 == 0:
            name = f"APP__{section}__KEY-{i}"
        env[name] = VALUES[i % len(VALUES)](i)
    return env


def run():
    env = environment()
    read = Loader._Loader__load_config__from_env
    assert read(env, "APP", "__") == read_env(env, "APP", "__")
    harness.speedup("environment reader, 1,000 variables under a prefix",
                    lambda: read(env, "APP", "__"),
                    lambda: read_env(env, "APP", "__"),
                    at_least=5, number=5)
