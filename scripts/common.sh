# Shared set-up for the project's scripts: find Python 3.12 and install the
# project into ./.venv. Source it; do not run it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"

is_python312() {
    "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1
}

# $PYTHON wins; then python3.12 on PATH; then pyenv's and the usual folders.
find_python() {
    local candidate
    for candidate in ${PYTHON:-} python3.12 \
        "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3.12 \
        /usr/local/bin/python3.12 /usr/bin/python3.12; do
        if [ -n "$candidate" ] && is_python312 "$candidate"; then
            command -v "$candidate" || echo "$candidate"
            return 0
        fi
    done
    echo "error: Python 3.12 not found; set PYTHON to its interpreter" >&2
    return 1
}

# Create the virtual environment $venv (once) and build and install the
# project into it, with the given extras (e.g. "test"); further arguments go
# to pip.
install_project() {
    local extras=${1:-}
    shift || true
    if ! is_python312 "$venv/bin/python"; then
        rm -rf "$venv"
        "$(find_python)" -m venv "$venv"
        "$venv/bin/python" -m pip install --quiet --upgrade pip
    fi
    local target="$root"
    [ -n "$extras" ] && target="$root[$extras]"
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check \
        --config-settings=cmake.define.VANDREL_WERROR=ON "$@" "$target"
}
