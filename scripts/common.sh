# Shared set-up for the project's scripts: find the Python to build for
# (3.12 unless `use_python` picks another; 3.14 and 3.15 are provisioned by
# scripts/provision-python where the machine lacks them) and install the
# project into its virtual environment. Source it; do not run it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python_version=3.12
venv="$root/.venv"

# Exit status of a script whose interpreter is not on this machine, so that
# a caller can tell "not found" from "failed".
readonly PYTHON_NOT_FOUND=77

# is_python X.Y[d] PATH: PATH runs Python X.Y; with "d", a debug build
# (`Py_DEBUG`, which alone has `sys.gettotalrefcount`).
is_python() {
    local version=${1%d} debug=False
    [ "$1" = "$version" ] || debug=True
    "$2" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$version'.split('.')))
or $debug and not hasattr(sys, 'gettotalrefcount'))" >/dev/null 2>&1
}

# The variable that names an interpreter of this version: PYTHON for 3.12
# (the default), PYTHON313 for 3.13, and so on; PYTHON314D for 3.14d.
python_variable() {
    if [ "$1" = 3.12 ]; then echo PYTHON; else echo "PYTHON${1//./}" | tr d D; fi
}

# The versions vandrel supports, oldest first, and the debug builds of the
# interpreter that the test suite runs on too (a build for the debug ABI).
readonly supported_pythons=(3.12 3.13 3.14 3.15)
readonly debug_pythons=(3.14d 3.15d)

# $PYTHON (or $PYTHON313, ...) wins; then pythonX.Y on PATH; then pyenv's
# and the usual folders; for 3.14 and 3.15 (and their debug builds, whose
# interpreter is pythonX.Yd), then the interpreter scripts/provision-python
# keeps (provisioning it on first use, on Debian).
find_python() {
    local version=$1 variable candidate
    variable=$(python_variable "$version")
    for candidate in ${!variable:-} "python$version" \
        "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$version".*/bin/"python$version" \
        "/usr/local/bin/python$version" "/usr/bin/python$version"; do
        if [ -n "$candidate" ] && is_python "$version" "$candidate"; then
            command -v "$candidate" || echo "$candidate"
            return 0
        fi
    done
    case "$version" in
    3.14 | 3.15 | 3.14d | 3.15d)
        if [ -z "${!variable:-}" ] &&
            candidate=$(bash "$root/scripts/provision-python" "$version") &&
            candidate=${candidate#"$version "} && is_python "$version" "$candidate"; then
            echo "$candidate"
            return 0
        fi
        ;;
    esac
    echo "error: Python $version not found; set $variable to its interpreter" >&2
    return 1
}

# Build for Python $1 ("3.12" ... "3.15", or a debug build "3.14d",
# "3.15d") from here on: its virtual environment is ./.venv for 3.12 and
# ./.venv-X.Y (./.venv-X.Yd) for any other. Exits with $PYTHON_NOT_FOUND
# when the machine has no such interpreter.
use_python() {
    if ! [[ " ${supported_pythons[*]} ${debug_pythons[*]} " == *" $1 "* ]]; then
        echo "error: vandrel supports Python ${supported_pythons[*]}" \
            "(debug builds ${debug_pythons[*]}), not '$1'" >&2
        exit 2
    fi
    python_version=$1
    venv="$root/.venv"
    [ "$python_version" = 3.12 ] || venv="$root/.venv-$python_version"
    find_python "$python_version" >/dev/null || exit "$PYTHON_NOT_FOUND"
}

# A digest of everything an install is made from: the sources, the build
# files and pip's options. Untracked files count too, so that a new source
# file is seen before it is committed.
source_digest() {
    # Outside a git work tree the files cannot be listed: always rebuild.
    if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        echo "unknown-$RANDOM$RANDOM"
        return
    fi
    {
        printf '%s\n' "$@"
        git -C "$root" ls-files -z --cached --others --exclude-standard \
            -- src CMakeLists.txt pyproject.toml |
            sort -z | (cd "$root" && xargs -0 sha256sum 2>/dev/null)
    } | sha256sum | cut -d' ' -f1
}

# Create the virtual environment $venv (once) and build and install the
# project into it, with the given extras (e.g. "test"); further arguments go
# to pip. Nothing is rebuilt when the install already in $venv was made
# from the same sources and options, with the same extras or more.
install_project() {
    local extras=${1:-}
    shift || true
    if ! is_python "$python_version" "$venv/bin/python"; then
        rm -rf "$venv"
        "$(find_python "$python_version")" -m venv "$venv"
        "$venv/bin/python" -m pip install --quiet --upgrade pip
    fi
    local target="$root" stamp="$venv/.vandrel-installed" digest installed=()
    [ -n "$extras" ] && target="$root[$extras]"
    digest=$(source_digest "$@")
    [ -r "$stamp" ] && mapfile -t installed <"$stamp"
    if [ "${installed[0]:-}" = "$digest" ] &&
        { [ -z "$extras" ] || [ "${installed[1]:-}" = "$extras" ]; }; then
        echo "vandrel is up to date in ${venv#"$root"/}" >&2
        return 0
    fi
    rm -f "$stamp"
    echo "building vandrel and installing it into ${venv#"$root"/}" \
        "(under a minute)..." >&2
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
        --config-settings=cmake.define.VANDREL_WERROR=ON "$@" "$target"
    # What stays installed: the extras of this install, or of the last one
    # that had any (pip leaves them in place).
    [ -n "$extras" ] || extras=${installed[1]:-}
    printf '%s\n%s\n' "$digest" "$extras" >"$stamp"
}
