#!/usr/bin/env bash
# Fetches the UI fonts and the icon metadata from the npm registry at pinned
# versions into a cache outside the checkout. Every tarball is checked against
# its SHA-256 before anything is unpacked. Nothing here is committed; the build
# picks the files up when they are present.
set -euo pipefail

MODE="${1:-install}"
DL="${2:-/var/cache/ostrel-assets-dl}"
DEST="${OSTREL_ASSET_DIR:-/var/cache/ostrel-assets}"

# name@version  sha256 of the registry tarball
PINS=(
    "geist@1.7.2 88cbfaca51646078f3172802643691bb8fe2df15ca4c455b1b101e49b7d469a6"
    "@material-symbols/font-400@0.47.5 4dc7231c1b4d0527b5d0590a4d8bdbe04700cc15389d35d9e587890ce134f71f"
    "@material-symbols/metadata@0.47.5 fc5600d6ebfcbf677c14a9610d0807d817b488f3fb138f38d876b908e47c2319"
    "@iconify-json/material-symbols@1.2.98 142d50bf28e7db85362795be335ebc29dac611d73c404fc1e6fc5cc198e2b3d0"
)
STAMP="$DEST/.stamp-$(printf '%s\n' "${PINS[@]}" layout-1 | sha256sum | cut -c1-16)"

tarball() { local spec=$1; spec=${spec#@}; spec=${spec//\//-}; echo "$DL/${spec%@*}-${spec##*@}.tgz"; }
verified() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }

# Downloads whatever tarball is missing or damaged, with npm as set up on the
# machine that runs this (the host's npm where the environment's cannot reach
# the registry).
download() {
    command -v npm >/dev/null 2>&1 || { echo "fetch-assets: npm missing" >&2; return 1; }
    mkdir -p "$DL"
    local pin spec want file got
    for pin in "${PINS[@]}"; do
        spec=${pin% *}
        want=${pin#* }
        verified "$(tarball "$spec")" "$want" && continue
        file=$(cd "$DL" && timeout 300 npm pack --silent --no-fund --no-audit "$spec" | tail -n1)
        got=$(sha256sum "$DL/$file" | cut -d' ' -f1)
        if [ "$got" != "$want" ]; then
            rm -f "$DL/$file"
            echo "fetch-assets: $spec has SHA-256 $got, expected $want" >&2
            return 1
        fi
        [ "$DL/$file" = "$(tarball "$spec")" ] || mv "$DL/$file" "$(tarball "$spec")"
    done
}

if [ "$MODE" = download ]; then
    [ -f "$STAMP" ] || download
    exit $?
fi

[ -f "$STAMP" ] && exit 0

for tool in woff2_decompress sha256sum tar; do
    command -v "$tool" >/dev/null 2>&1 || { echo "fetch-assets: $tool missing" >&2; exit 1; }
done

mkdir -p "$(dirname "$DEST")"
exec 9>"$DEST.lock"
flock 9
[ -f "$STAMP" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out/fonts" "$work/out/icons" "$work/out/licenses"

for pin in "${PINS[@]}"; do
    spec=${pin% *}
    want=${pin#* }
    verified "$(tarball "$spec")" "$want" || download
    verified "$(tarball "$spec")" "$want" || { echo "fetch-assets: $spec not available" >&2; exit 1; }
    name=${spec%@*}
    name=${name//\//_}
    mkdir -p "$work/x/$name"
    tar -xzf "$(tarball "$spec")" -C "$work/x/$name" --no-same-owner --no-same-permissions
done

geist="$work/x/geist/package"
for f in Geist-Regular Geist-Medium Geist-SemiBold Geist-Bold; do
    cp "$geist/dist/fonts/geist-sans/$f.ttf" "$work/out/fonts/"
done
for f in GeistMono-Regular GeistMono-Medium; do
    cp "$geist/dist/fonts/geist-mono/$f.ttf" "$work/out/fonts/"
done
cp "$geist/LICENSE.txt" "$work/out/licenses/Geist-OFL.txt"

symbols="$work/x/@material-symbols_font-400/package"
cp "$symbols/material-symbols-outlined.woff2" "$work/MaterialSymbolsOutlined.woff2"
woff2_decompress "$work/MaterialSymbolsOutlined.woff2" >/dev/null
cp "$work/MaterialSymbolsOutlined.ttf" "$work/out/fonts/"
cp "$symbols/LICENSE" "$work/out/licenses/MaterialSymbols-Apache-2.0.txt"

cp "$work/x/@material-symbols_metadata/package/versions.json" "$work/out/icons/names.json"
cp "$work/x/@iconify-json_material-symbols/package/metadata.json" "$work/out/icons/categories.json"

rm -rf "$DEST.new"
mv "$work/out" "$DEST.new"
rm -rf "$DEST"
mv "$DEST.new" "$DEST"
touch "$STAMP"
echo "fetch-assets: UI assets in $DEST" >&2
