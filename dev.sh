#!/usr/bin/env bash
# Ostrel developer entry point: env | build | test | run | shell
#
# The product builds against Debian 13 packages. On a Debian 13 host they are
# installed with apt; on any other host a Debian 13 root is made once with
# debootstrap in a cache folder, and every command runs inside it in a private
# mount namespace with the checkout bound at the same absolute path.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PACKAGES_FILE="$HERE/dev/packages.txt"
ROOT="${OSTREL_ROOT:-/var/cache/ostrel/root}"
LOCK="${OSTREL_ENV_LOCK:-/var/cache/ostrel/env.lock}"
BUILD_DIR="${OSTREL_BUILD_DIR:-$HERE/build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$HERE/$BUILD_DIR" ;; esac
# The clang build of the fuzz targets (kestor/fuzz) sits beside the main one.
FUZZ_BUILD_DIR="$BUILD_DIR-fuzz"
SUITE=trixie

die() { echo "dev.sh: $*" >&2; exit 1; }

packages() { grep -v '^\s*#' "$PACKAGES_FILE" | awk 'NF{print $1}' | sort -u; }
packages_stamp() { packages | sha256sum | cut -d' ' -f1; }

host_is_trixie() {
    [ -r /etc/os-release ] && grep -q '^VERSION_CODENAME=trixie' /etc/os-release
}

# Already inside the environment (the root, or a Debian 13 host)?
inside_env() { [ -n "${OSTREL_IN_ENV:-}" ] || host_is_trixie; }

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

host_mirror() {
    local uri=""
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1 || true)
        if [ -z "$uri" ]; then
            uri=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' | grep -v -- '-security' | head -n1 || true)
        fi
    fi
    if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
        uri=$(awk '$1=="deb"{for(i=2;i<=NF;i++) if ($i ~ /^https?:/){print $i; exit}}' /etc/apt/sources.list | grep -v -- '-security' | head -n1 || true)
    fi
    [ -n "$uri" ] || die "no Debian mirror found in the host's apt sources"
    echo "$uri"
}

install_on_trixie_host() {
    local stampfile=/var/lib/ostrel-env.stamp want
    want=$(packages_stamp)
    if [ -f "$stampfile" ] && [ "$(cat "$stampfile")" = "$want" ]; then return 0; fi
    as_root apt-get update
    # shellcheck disable=SC2046
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(packages)
    echo "$want" | as_root tee "$stampfile" >/dev/null
}

make_root() {
    local want mirror
    want=$(packages_stamp)
    # One stamp per package list that was installed, so checkouts with
    # different lists do not make each other reinstall.
    if [ -f "$ROOT/.ostrel-stamps/$want" ]; then return 0; fi
    [ "$(id -u)" = 0 ] || die "making the Debian 13 root needs root"
    if [ ! -x "$ROOT/usr/bin/apt-get" ] || [ ! -f "$ROOT/.ostrel-bootstrapped" ]; then
        if ! command -v debootstrap >/dev/null 2>&1; then
            apt-get update
            DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
        fi
        mirror=$(host_mirror)
        rm -rf "$ROOT"
        mkdir -p "$ROOT"
        echo "dev.sh: making the Debian 13 root in $ROOT" >&2
        debootstrap --variant=minbase "$SUITE" "$ROOT" "$mirror"
        printf 'deb %s %s main\n' "$mirror" "$SUITE" >"$ROOT/etc/apt/sources.list"
        touch "$ROOT/.ostrel-bootstrapped"
    fi
    cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null || true
    # Database servers are installed for tests that start their own; their
    # packaged services must not start inside the root.
    printf '#!/bin/sh\nexit 101\n' >"$ROOT/usr/sbin/policy-rc.d" && chmod 755 "$ROOT/usr/sbin/policy-rc.d"
    echo "dev.sh: installing packages into $ROOT" >&2
    # shellcheck disable=SC2046
    chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        bash -c "mount -t proc proc /proc 2>/dev/null; apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(packages | tr '\n' ' '); rc=\$?; umount /proc 2>/dev/null; exit \$rc"
    mkdir -p "$ROOT/.ostrel-stamps" && touch "$ROOT/.ostrel-stamps/$want"
}

cmd_env() {
    if inside_env; then
        if host_is_trixie && [ -z "${OSTREL_IN_ENV:-}" ]; then install_on_trixie_host; fi
        fetch_assets
        return 0
    fi
    mkdir -p "$(dirname "$LOCK")"
    (
        flock 9
        make_root
    ) 9>"$LOCK"
    fetch_assets
}

# Fonts and icon data that Debian does not package, fetched once into a cache
# outside the checkout; the Qt programs build and run without them.
fetch_assets() {
    local dl=/var/cache/ostrel-assets-dl
    if command -v npm >/dev/null 2>&1; then
        if inside_env; then
            bash "$HERE/dev/fetch-assets.sh" download "$dl" || true
        else
            bash "$HERE/dev/fetch-assets.sh" download "$ROOT$dl" || true
        fi
    fi
    in_env bash "$HERE/dev/fetch-assets.sh" install "$dl" \
        || echo "dev.sh: UI assets not fetched; the programs run without them" >&2
}

# Runs "$@" inside the environment from the checkout's root. The host's extra certificate
# authority for Node (a proxy's, say) is trusted inside too, so npm reaches its registry as
# it does on the host. Qt's resource compiler writes
# each file's time into its output: a fixed time keeps that output, and so the compiler cache's
# key, the same in every clone.
in_env() {
    if inside_env; then
        (cd "$HERE" && "$@")
        return
    fi
    local gitdir extra=""
    gitdir=$(git -C "$HERE" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
    case "$gitdir" in "$HERE"/*|"") gitdir="" ;; esac
    # The forwarded variables come first as NAME=value arguments, counted, then the command:
    # passed as arguments, a value with blanks or quotes arrives as it was set.
    local script='
set -e
R="$OSTREL_ROOT_DIR"
pass=()
for ((i = 0; i < OSTREL_PASS_COUNT; i++)); do pass+=("$1"); shift; done
mount -t proc proc "$R/proc"
mount --rbind /sys "$R/sys"
mount --rbind /dev "$R/dev"
mkdir -p "$R/dev/shm" && mount -t tmpfs -o mode=1777 shm "$R/dev/shm"
mkdir -p "$R$OSTREL_CHECKOUT" && mount --bind "$OSTREL_CHECKOUT" "$R$OSTREL_CHECKOUT"
if [ -n "$OSTREL_GITDIR" ]; then mkdir -p "$R$OSTREL_GITDIR" && mount --bind "$OSTREL_GITDIR" "$R$OSTREL_GITDIR"; fi
case "$OSTREL_BUILD" in "$OSTREL_CHECKOUT"/*) ;; *) mkdir -p "$OSTREL_BUILD" "$R$OSTREL_BUILD" && mount --bind "$OSTREL_BUILD" "$R$OSTREL_BUILD" ;; esac
case "$OSTREL_BUILD" in "$OSTREL_CHECKOUT"/*) ;; *) mkdir -p "$OSTREL_BUILD-fuzz" "$R$OSTREL_BUILD-fuzz" && mount --bind "$OSTREL_BUILD-fuzz" "$R$OSTREL_BUILD-fuzz" ;; esac
cp -L /etc/resolv.conf "$R/etc/resolv.conf" 2>/dev/null || true
extra_ca=""
if [ -n "$OSTREL_HOST_CA" ] && [ -r "$OSTREL_HOST_CA" ] && cp -L "$OSTREL_HOST_CA" "$R/etc/ostrel-host-ca.crt"; then
    extra_ca="NODE_EXTRA_CA_CERTS=/etc/ostrel-host-ca.crt"
fi
exec chroot "$R" /usr/bin/env -i \
    PATH="$OSTREL_BUILD/kestor:$OSTREL_BUILD/tessan:$OSTREL_BUILD/oculan:/usr/lib/ccache:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
    HOME=/root TERM="${TERM:-xterm}" LANG=C.UTF-8 CI="${CI:-}" OSTREL_IN_ENV=1 \
    OSTREL_BUILD_DIR="$OSTREL_BUILD" CCACHE_DIR=/root/.ccache \
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime \
    CCACHE_BASEDIR="$OSTREL_CHECKOUT" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=12G \
    QT_RCC_SOURCE_DATE_OVERRIDE=1767225600 $extra_ca \
    "${pass[@]}" \
    bash -c "cd \"\$0\" && exec \"\$@\"" "$OSTREL_CHECKOUT" "$@"
'
    # Pass through the variables the tools read.
    local -a pass=()
    local v
    for v in $(env | grep -oE '^(OSTREL_[A-Z0-9_]+|CTEST_[A-Z0-9_]+|GTEST_[A-Z0-9_]+|TSAN_OPTIONS|ASAN_OPTIONS)=' | tr -d '='); do
        case "$v" in OSTREL_ROOT|OSTREL_BUILD_DIR|OSTREL_IN_ENV|OSTREL_ROOT_DIR|OSTREL_CHECKOUT|OSTREL_GITDIR|OSTREL_BUILD|OSTREL_PASS_COUNT|OSTREL_HOST_CA) continue ;; esac
        pass+=("$v=${!v}")
    done
    OSTREL_ROOT_DIR="$ROOT" OSTREL_CHECKOUT="$HERE" OSTREL_GITDIR="$gitdir" OSTREL_BUILD="$BUILD_DIR" \
    OSTREL_PASS_COUNT="${#pass[@]}" OSTREL_HOST_CA="${NODE_EXTRA_CA_CERTS:-}" \
        unshare --mount --propagation private -- bash -c "$script" _ "${pass[@]}" "$@"
}

ensure_env() {
    if [ -z "${OSTREL_IN_ENV:-}" ]; then cmd_env; fi
}

cmake_configure() {
    local type="${OSTREL_BUILD_TYPE:-RelWithDebInfo}"
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        # The compilers by their own names: reached through ccache's masquerade links, ccache cannot
        # tell GCC's type and then never takes a precompiled header from the cache.
        cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
            -DCMAKE_C_COMPILER="${CC:-/usr/bin/gcc}" -DCMAKE_CXX_COMPILER="${CXX:-/usr/bin/g++}" \
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${OSTREL_CMAKE_ARGS:-}
    fi
}

inner_build() {
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
    # Paths under the checkout are hashed relative to it, and the working
    # directory not at all, so any clone of a built commit hits the cache.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$HERE}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
    # Per-run hit and miss counts, apart from the shared totals (read by .ci/run).
    if [ -n "${OSTREL_CCACHE_LOG:-}" ]; then export CCACHE_STATSLOG="$OSTREL_CCACHE_LOG"; fi
    cmake_configure
    cmake --build "$BUILD_DIR" -j"${OSTREL_JOBS:-$(nproc)}" "$@"
    # A whole build also makes the fuzz targets; a build of named targets does not.
    if [ $# -eq 0 ]; then fuzz_build; fi
}

# The libFuzzer targets with clang and the sanitizers, from only the sources they need.
fuzz_build() {
    [ "${OSTREL_FUZZ:-1}" != 0 ] || return 0
    if ! command -v clang++ >/dev/null 2>&1; then
        echo "dev.sh: clang++ not found, fuzz targets not built (run ./dev.sh env)" >&2
        return 0
    fi
    if [ ! -f "$FUZZ_BUILD_DIR/build.ninja" ]; then
        cmake -S kestor/fuzz -B "$FUZZ_BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    fi
    cmake --build "$FUZZ_BUILD_DIR" -j"${OSTREL_JOBS:-$(nproc)}"
}

inner_test() {
    inner_build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"${OSTREL_TEST_JOBS:-$(nproc)}" \
        --timeout "${OSTREL_TEST_TIMEOUT:-300}" "$@"
}

inner_run() {
    inner_build --target ostrel-kestor
    local data="${OSTREL_DATA_DIR:-$HERE/run-data}"
    mkdir -p "$data"
    echo "dev.sh: data directory $data" >&2
    exec "$BUILD_DIR/kestor/ostrel-kestor" --data-dir "$data" "$@"
}

usage() {
    cat <<EOF
usage: ./dev.sh <command> [args]
  env          make or update the Debian 13 environment (root on other hosts)
  build        configure and build everything into \$OSTREL_BUILD_DIR (default build/)
  test [ARGS]  build and run the whole test suite with ctest (ARGS go to ctest)
  run [ARGS]   build and start the gateway with a data directory under the checkout
  shell [CMD]  open a shell in the environment, or run CMD there
EOF
}

main() {
    local cmd="${1:-}"
    [ $# -gt 0 ] && shift
    case "$cmd" in
        env) cmd_env ;;
        build) ensure_env; in_env "$HERE/dev.sh" __build "$@" ;;
        test) ensure_env; in_env "$HERE/dev.sh" __test "$@" ;;
        run) ensure_env; in_env "$HERE/dev.sh" __run "$@" ;;
        shell)
            ensure_env
            if [ $# -eq 0 ]; then in_env bash -i; else in_env "$@"; fi ;;
        __build) inner_build "$@" ;;
        __test) inner_test "$@" ;;
        __run) inner_run "$@" ;;
        -h|--help|help|"") usage ;;
        *) usage >&2; exit 2 ;;
    esac
}

main "$@"
