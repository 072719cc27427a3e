# Shared set-up for scripts/test and scripts/demo: Debian packages, Python 3.13, the venv.
# Every step checks first, so running it again installs nothing new.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VENV="$ROOT/.venv"
DEB_PACKAGES=(g++ make libeigen3-dev libboost-dev libnlopt-cxx-dev libgtest-dev libgmock-dev)

ensure_debian_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "installing Debian packages: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Prints the path of an interpreter whose version is exactly MAJOR.MINOR (default 3.13), or fails.
find_python() {
    local want=${1:-3.13} c
    local candidates=("$(command -v "python$want" 2>/dev/null || true)")
    if command -v pyenv >/dev/null 2>&1; then
        candidates+=("$(pyenv root)"/versions/"$want"*/bin/"python$want")
    fi
    [ -d "$HOME/.pyenv/versions" ] && candidates+=("$HOME"/.pyenv/versions/"$want"*/bin/"python$want")
    candidates+=("/usr/bin/python$want" "/usr/local/bin/python$want")
    for c in "${candidates[@]}"; do
        [ -n "$c" ] && [ -x "$c" ] || continue
        # pyenv shims exist for versions that are not selected: ask the interpreter itself.
        if [ "$("$c" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" = "$want" ]; then
            echo "$c"
            return 0
        fi
    done
    return 1
}

ensure_python() {
    find_python 3.13 >/dev/null && return 0
    # Debian releases from trixie on package 3.13 themselves.
    ensure_debian_packages python3.13 python3.13-venv python3.13-dev || true
    find_python 3.13 >/dev/null || { echo "error: no Python 3.13 interpreter found" >&2; exit 1; }
}

ensure_venv() {
    ensure_python
    if [ ! -x "$VENV/bin/python" ] || [ "$("$VENV/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" != "3.13" ]; then
        rm -rf "$VENV"
        "$(find_python 3.13)" -m venv "$VENV"
    fi
    "$VENV/bin/python" -m pip install -q --disable-pip-version-check -r "$ROOT/requirements-dev.txt" "$@"
}

# Builds and installs pyzuvex into the venv (incremental: build/ keeps the CMake tree).
install_module() {
    "$VENV/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps "$ROOT"
}

jobs() { nproc 2>/dev/null || echo 2; }
