# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
set -euo pipefail

ORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ORVANE_BUILD="$ORVANE_ROOT/build"

# orvane_missing_packages PART...: the packages of those parts of packages.txt that are not installed.
orvane_missing_packages() {
    local pkg missing=()
    while read -r pkg; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done < <(awk -v parts=" $* " '
        { sub(/#.*/, ""); gsub(/[[:space:]]/, "") }
        /^\[.*\]$/ { part = substr($0, 2, length($0) - 2); next }
        $0 != "" && index(parts, " " part " ") { print }
    ' "$ORVANE_ROOT/scripts/packages.txt" | sort -u)
    echo "${missing[@]+"${missing[@]}"}"
}

# orvane_install_packages PART...: installs what those parts of packages.txt miss.
orvane_install_packages() {
    local missing
    missing=$(orvane_missing_packages "$@")
    [ -z "$missing" ] && return 0
    echo "Installing: $missing"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: $missing" >&2; exit 1; }
        if [ -t 0 ]; then sudo=(sudo); else sudo=(sudo -n); fi
    fi
    # shellcheck disable=SC2086
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
    # shellcheck disable=SC2086
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing </dev/null
}

# orvane_build [CMAKE-OPTION...]: builds everything, tests included; the options count when the build directory
# is configured first. A build directory that scripts/run made gets its tests and benchmarks back.
orvane_build() {
    if [ ! -f "$ORVANE_BUILD/build.ninja" ]; then
        cmake -S "$ORVANE_ROOT" -B "$ORVANE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    elif ! grep -qx 'BUILD_TESTING:BOOL=ON' "$ORVANE_BUILD/CMakeCache.txt"; then
        cmake "$ORVANE_BUILD" -DBUILD_TESTING=ON -DORVANE_BUILD_BENCHMARKS=ON
    fi
    cmake --build "$ORVANE_BUILD" --parallel "$(nproc)"
}

# orvane_build_program: only the program and its engine; a new build directory leaves the tests and benchmarks
# out.
orvane_build_program() {
    if [ ! -f "$ORVANE_BUILD/build.ninja" ]; then
        cmake -S "$ORVANE_ROOT" -B "$ORVANE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
    fi
    cmake --build "$ORVANE_BUILD" --parallel "$(nproc)" --target orvane orvane-pgp
}
