"""scripts/provision-python changes nothing on the system.

It provisions Python 3.14 from nothing, into a new empty cache
(``VANDREL_PYTHONS``), and the system's configuration, apt's and dpkg's
state and caches, the AppStream catalogue and the folders a system install
would fill are listed before and after: nothing was added, removed or
changed. No update hook of apt's ran (the system's refresh caches such as
AppStream's; hooks of the test's own stand for them). It needs a Debian machine and the network, and about a minute:
it runs only where pytest is given ``--provisioning``, which CI gives once,
in the suite on Python 3.12 (``.ci/run``), not once per Python version.
"""

import os
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]

# What apt, dpkg and their update hooks write, and where installing
# Python 3.14 system-wide would put files.
WATCHED = ["/etc", "/var/lib/apt", "/var/lib/dpkg", "/var/cache/apt",
           "/var/log/apt", "/var/cache/swcatalog", "/var/lib/swcatalog",
           "/var/cache/app-info", "/var/lib/app-info", "/var/lib/PackageKit",
           "/usr/bin", "/usr/lib/python3.14", "/usr/include",
           "/usr/share/python-wheels"]

# Modules a process imports and the tests use, whose bytecode the
# provisioned standard library must have ready.
IMPORTS = "asyncio, email.message, json, pathlib, subprocess, typing, venv"


def system_state():
    """Every file, folder and link under the watched places: its kind,
    mode, size, modification time and link target."""
    state = {}
    for top in WATCHED:
        for folder, names, files in os.walk(top):
            for name in [*names, *files, "."]:
                path = os.path.join(folder, name)
                try:
                    info = os.lstat(path)
                except FileNotFoundError:
                    continue
                link = os.readlink(path) if stat.S_ISLNK(info.st_mode) \
                    else None
                state[os.path.normpath(path)] = (
                    info.st_mode, info.st_size, info.st_mtime_ns, link)
    return state


def differences(before, after):
    return {path: (before.get(path), after.get(path))
            for path in before.keys() | after.keys()
            if before.get(path) != after.get(path)}


def test_provisioning_from_nothing_leaves_the_system_as_it_was(
        request, tmp_path):
    if not request.config.getoption("provisioning"):
        pytest.skip("provisions from the network: run with --provisioning")
    if not Path("/etc/debian_version").exists() or not shutil.which("apt-get"):
        pytest.skip("provisioning needs a Debian machine")
    # Update hooks of apt's own, through its configuration variable, beside
    # the system's: each leaves a mark where it runs.
    hooks = tmp_path / "hooks.conf"
    hooks.write_text("".join(
        f'APT::Update::{hook} {{ "touch {tmp_path}/ran-{hook}"; }};\n'
        for hook in ("Pre-Invoke", "Post-Invoke", "Post-Invoke-Success")))
    environment = {**os.environ, "VANDREL_PYTHONS": str(tmp_path / "cache"),
                   "APT_CONFIG": str(hooks)}
    provision = ["bash", str(ROOT / "scripts/provision-python"), "3.14"]
    before = system_state()
    first = subprocess.run(provision, env=environment, capture_output=True,
                           text=True)
    after = system_state()
    assert first.returncode == 0, first.stderr
    assert differences(before, after) == {}
    assert list(tmp_path.glob("ran-*")) == []

    version, python = first.stdout.split()
    assert version == "3.14" and python.startswith(str(tmp_path))
    # The standard library was compiled when unpacked: a process that
    # writes no bytecode finds it ready.
    cached = subprocess.run(
        [python, "-B", "-c", f"import sys, os, {IMPORTS}\n"
         "print([m.__cached__ for m in list(sys.modules.values())\n"
         "       if getattr(m, '__cached__', None)\n"
         "       and not os.path.exists(m.__cached__)])"],
        capture_output=True, text=True, check=True)
    assert cached.stdout == "[]\n"

    # A second run finds it all in place, and says nothing.
    again = subprocess.run(provision, env=environment, capture_output=True,
                           text=True)
    assert (again.returncode, again.stdout, again.stderr) == (
        0, first.stdout, "")
