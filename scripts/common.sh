# Shared set-up for the project's scripts: find the Python to build for
# (3.12 unless `use_python` picks another) and install the project into its
# virtual environment. Source it; do not run it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python_version=3.12
venv="$root/.venv"

# Exit status of a script whose interpreter is not on this machine, so that
# a caller can tell "not found" from "failed".
readonly PYTHON_NOT_FOUND=77

is_python() {
    "$2" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$1'.split('.'))))" \
        >/dev/null 2>&1
}

# The variable that names an interpreter of this version: PYTHON for 3.12
# (the default), PYTHON313 for 3.13, and so on.
python_variable() {
    if [ "$1" = 3.12 ]; then echo PYTHON; else echo "PYTHON${1//./}"; fi
}

# $PYTHON (or $PYTHON313, ...) wins; then pythonX.Y on PATH; then pyenv's
# and the usual folders.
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
    echo "error: Python $version not found; set $variable to its interpreter" >&2
    return 1
}

# Build for Python $1 ("3.12", "3.13") from here on: its virtual environment
# is ./.venv for 3.12 and ./.venv-X.Y for any other. Exits with
# $PYTHON_NOT_FOUND when the machine has no such interpreter.
use_python() {
    case "$1" in
    3.12 | 3.13) ;;
    *)
        echo "error: vandrel supports Python 3.12 and 3.13, not '$1'" >&2
        exit 2
        ;;
    esac
    python_version=$1
    venv="$root/.venv"
    [ "$python_version" = 3.12 ] || venv="$root/.venv-$python_version"
    find_python "$python_version" >/dev/null || exit "$PYTHON_NOT_FOUND"
}

# Create the virtual environment $venv (once) and build and install the
# project into it, with the given extras (e.g. "test"); further arguments go
# to pip.
install_project() {
    local extras=${1:-}
    shift || true
    if ! is_python "$python_version" "$venv/bin/python"; then
        rm -rf "$venv"
        "$(find_python "$python_version")" -m venv "$venv"
        "$venv/bin/python" -m pip install --quiet --upgrade pip
    fi
    local target="$root"
    [ -n "$extras" ] && target="$root[$extras]"
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
        --config-settings=cmake.define.VANDREL_WERROR=ON "$@" "$target"
}
