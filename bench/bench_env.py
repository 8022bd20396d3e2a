"""Environment reader: `Loader._Loader__load_config__from_env` against the
same reader written in plain Python (the tests' model), over 1,000 variables
under a prefix with a realistic mix of values, plus some of the process's
usual ones.
"""
import harness
import models
from vandrel.loader import Loader

read_env = models.Loader._Loader__load_config__from_env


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
