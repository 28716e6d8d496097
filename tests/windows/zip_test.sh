#!/usr/bin/env bash
# The Windows zip as a developer gets it: unpacked into the C: drive of a fresh wine prefix, it
# holds exactly the files it should, stripped binaries with their debug files, and hosts built
# against it with the matching mingw-w64 compiler (through libzav.dll.a, through zav.lib and
# through pkg-config) and linked in MSVC's manner with lld-link (32-bit: compiled with __stdcall
# as its default convention) run and read a container.
#
#   zip_test.sh BUILD_DIR TRIPLET KEY_FILE SOURCE_DIR VERSION [LLD_LINK CLANG]
# The zip is made afresh from BUILD_DIR with cpack.
set -euo pipefail
build=$1 triplet=$2 key=$3 source=$4 version=$5 lld_link=${6:-} clang=${7:-}
case $triplet in
  x86_64-*) msvc_target=x86_64-pc-windows-msvc width=win64 msvc_flags=() msvc_cflags=() ;;
  # mingw-w64's kernel32 import objects carry no SEH table.
  # -mrtd: the host's functions are __stdcall unless declared otherwise (MSVC's /Gz); only
  # zav.h's __cdecl keeps the imported names plain, so that zav.lib resolves them.
  *) msvc_target=i686-pc-windows-msvc width=win32 msvc_flags=(/safeseh:no) msvc_cflags=(-mrtd) ;;
esac

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "zip_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null || fail "cpack failed"
zip=$work/package/zav-$version-$width.zip
[ -f "$zip" ] || fail "cpack made no $(basename "$zip")"

mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
wineserver -p10 >/dev/null 2>&1 || true
drive=$WINEPREFIX/drive_c
(cd "$drive" && cmake -E tar xf "$zip")
root=$drive/zav-$version-$width
[ -d "$root" ] || fail "the zip has no folder zav-$version-$width"

# Exactly these files (folders aside).
expected="LICENSE
README.md
bin/zav.dll
bin/zav.dll.debug
bin/zav.exe
bin/zav.exe.debug
include/zav.h
include/zav.hpp
include/zav_host.h
lib/cmake/zav/zavConfig.cmake
lib/cmake/zav/zavConfigVersion.cmake
lib/cmake/zav/zavContainers.cmake
lib/cmake/zav/zavTargets-relwithdebinfo.cmake
lib/cmake/zav/zavTargets.cmake
lib/cmake/zav/zavToolTargets-relwithdebinfo.cmake
lib/cmake/zav/zavToolTargets.cmake
lib/libzav.dll.a
lib/pkgconfig/zav.pc
lib/zav.def
lib/zav.lib
share/man/man1/zav.1"
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the zip's files differ:
$(diff <(echo "$expected") <(echo "$actual"))"

# Stripped binaries: no DWARF inside, a link to the debug file beside, which holds it.
for binary in zav.dll zav.exe; do
  sections=$("$triplet-objdump" -h "$root/bin/$binary")
  grep -q '\.debug_info' <<<"$sections" && fail "$binary still holds its debug information"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$binary has no link to its debug file"
  "$triplet-objdump" -h "$root/bin/$binary.debug" | grep -q '\.debug_info' ||
    fail "$binary.debug holds no debug information"
  "$triplet-objcopy" --dump-section .gnu_debuglink="$work/link" "$root/bin/$binary" "$work/copy"
  grep -aq "^$binary.debug" "$work/link" || fail "$binary links to another file"
done

# A container made with the zip's own tool, from the zip's own folder.
printf 'first line\nsecond line\n' >"$drive/plain.txt"
export ZAV_KEY_FILE='C:\key'
cp "$key" "$drive/key"
wine "$root/bin/zav.exe" encode 'C:\plain.txt' 'C:\lines.zav' || fail "zav.exe encode failed"
[ "$(wine "$root/bin/zav.exe" --version | tr -d '\r')" = "zav $version (library $version)" ] ||
  fail "zav.exe --version"

# Hosts built against the zip; each runs from the zip's bin folder, beside zav.dll.
expect_lines() {
  local out
  out=$(wine "$1" 'C:\lines.zav' | tr -d '\r') || fail "$(basename "$1") failed"
  [ "$out" = $'first line\nsecond line' ] || fail "$(basename "$1") printed: $out"
}
host=$source/examples/read_lines.c
"$triplet-gcc" -Wall -Werror -I"$root/include" "$host" -L"$root/lib" -lzav \
  -o "$root/bin/host_gnu.exe"
expect_lines "$root/bin/host_gnu.exe"
"$triplet-gcc" -Wall -Werror -I"$root/include" "$host" "$root/lib/zav.lib" \
  -o "$root/bin/host_short_import.exe"
expect_lines "$root/bin/host_short_import.exe"
# shellcheck disable=SC2046
"$triplet-gcc" -Wall -Werror "$host" \
  $(PKG_CONFIG_LIBDIR="$root/lib/pkgconfig" pkg-config --cflags --libs zav) \
  -o "$root/bin/host_pkg_config.exe"
expect_lines "$root/bin/host_pkg_config.exe"

if [ -n "$lld_link" ] && [ -n "$clang" ]; then
  "$clang" --target=$msvc_target "${msvc_cflags[@]}" -ffreestanding -fno-stack-protector \
    -Wall -Werror \
    -DZAV_EXPECTED_VERSION="\"$version\"" -I"$root/include" -c \
    "$source/tests/windows/msvc_host.c" -o "$work/msvc_host.obj"
  "$lld_link" /nologo /entry:start /subsystem:console /nodefaultlib "${msvc_flags[@]}" \
    "$work/msvc_host.obj" \
    "$root/lib/zav.lib" "/usr/$triplet/lib/libkernel32.a" /out:"$root/bin/host_msvc.exe"
  wine "$root/bin/host_msvc.exe" || fail "the host linked by lld-link exited $?"
else
  echo "zip_test: no lld-link or clang; the MSVC-style link is not tried"
fi
echo "zip_test: $(basename "$zip") passed"
