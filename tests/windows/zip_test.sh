#!/usr/bin/env bash
# The Windows zip as a developer gets it: unpacked into the C: drive of a fresh wine prefix, it
# holds exactly the files it should; zav.dll and zav.exe carry no DWARF and name their PDBs,
# which lie beside them and match them; the readme's quick start runs as written; and hosts built
# against it run and read a container: the examples with the matching mingw-w64 compiler (through
# libzav.dll.a, zav.lib and pkg-config) and with CMake, and a project built in MSVC's manner with
# clang-cl and lld-link through the CMake package, which must give it zav.lib (32-bit: linked
# with /SAFESEH, compiled with __stdcall as its default convention).
#
#   zip_test.sh BUILD_DIR TRIPLET KEY_FILE SOURCE_DIR VERSION [LLVM_SUFFIX]
# The zip is made afresh from BUILD_DIR with cpack. LLVM_SUFFIX ("-14") names the LLVM tools of
# the release the build itself uses.
set -euo pipefail
build=$1 triplet=$2 key=$3 source=$4 version=$5 llvm=${6:-}
case $triplet in
  x86_64-*) msvc_target=x86_64-pc-windows-msvc msvc_processor=AMD64 machine=i386:x86-64
    width=win64 exit_process=ExitProcess ;;
  *) msvc_target=i686-pc-windows-msvc msvc_processor=x86 machine=i386 width=win32
    exit_process=ExitProcess@4 ;;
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
README.txt
bin/zav.dll
bin/zav.dll.pdb
bin/zav.exe
bin/zav.exe.pdb
examples/CMakeLists.txt
examples/README.txt
examples/read_lines.c
examples/read_lines.cpp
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
lib/zav.lib"
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the zip's files differ:
$(diff <(echo "$expected") <(echo "$actual"))"

# The readme is the Windows one, of this version and width.
readme=$(tr -d '\r' <"$root/README.txt")
[[ $readme == "zav $version for Windows, "* ]] || fail "README.txt starts: ${readme%%$'\n'*}"
case $width in
  win64) grep -q '^zav .* 64-bit (x64)$' <<<"$readme" || fail "README.txt names another width" ;;
  *) grep -q '^zav .* 32-bit (x86)$' <<<"$readme" || fail "README.txt names another width" ;;
esac

# No DWARF in the binaries; each names its PDB by file name alone, and the PDB beside it is the
# one it was linked with (the same GUID and age) and holds its symbols.
for binary in zav.dll zav.exe; do
  sections=$("$triplet-objdump" -h "$root/bin/$binary")
  grep -q '\.debug_' <<<"$sections" && fail "$binary holds DWARF debug information"
  record=$(llvm-readobj"$llvm" --coff-debug-directory "$root/bin/$binary")
  grep -q "PDBFileName: $binary.pdb\$" <<<"$record" || fail "$binary names another PDB:
$record"
  guid=$(sed -n 's/.*PDBGUID: (\(.*\))/\1/p' <<<"$record" | tr -d ' ')
  age=$(sed -n 's/.*PDBAge: //p' <<<"$record")
  summary=$(llvm-pdbutil"$llvm" dump -summary "$root/bin/$binary.pdb")
  pdb_guid=$(sed -n 's/.*GUID: {\(.*\)}/\1/p' <<<"$summary" | tr -d '-')
  pdb_age=$(sed -n 's/.*Age: //p' <<<"$summary")
  # The binary stores the GUID's first three fields little-endian; the PDB tool prints them.
  swapped=${guid:6:2}${guid:4:2}${guid:2:2}${guid:0:2}${guid:10:2}${guid:8:2}${guid:14:2}${guid:12:2}${guid:16}
  [ "$swapped/$age" = "$pdb_guid/$pdb_age" ] ||
    fail "$binary.pdb is not the PDB of $binary ($swapped/$age, the PDB $pdb_guid/$pdb_age)"
done
publics=$(llvm-pdbutil"$llvm" dump -publics "$root/bin/zav.dll.pdb")
for name in zav_Free zav_pcGetVersion zav_u32DecodeFile zav_u32EncodeFile zav_u32GetPreToken \
  zav_u32InitLib zav_u32OpenFile zav_u32ReadLine; do
  grep -q "\`_\{0,1\}$name\b" <<<"$publics" || fail "zav.dll.pdb does not name $name"
done
symbols=$(llvm-pdbutil"$llvm" dump -symbols "$root/bin/zav.dll.pdb")
grep -q 'S_GPROC32 .*`zav::' <<<"$symbols" || fail "zav.dll.pdb holds no functions of the library's code"

# The readme's quick start, line by line as a Command Prompt in the zip's folder runs it: it
# makes a key beside zav.dll, and the container it prints must hold the line.
quick_start=$(sed -n '/^Quick start/,/^$/p' <<<"$readme" | sed -n 's/^  //p')
[ -n "$quick_start" ] || fail "README.txt has no quick start"
windows_root="C:\\zav-$version-$width"
unset ZAV_KEY_FILE
while IFS= read -r line; do
  out=$(wine cmd /c "cd /d $windows_root && $line" </dev/null | tr -d '\r') ||
    fail "the quick start's '$line' failed"
done <<<"$quick_start"
[ "$out" = "first line" ] || fail "the quick start's last line printed: $out"
[ -f "$root/bin/zav.key" ] || fail "the quick start made no bin\\zav.key"
rm "$root/bin/zav.key" "$root/notes.txt" "$root/notes.txt.zav"

# A container made with the zip's own tool, from the zip's own folder.
printf 'first line\nsecond line\n' >"$drive/plain.txt"
export ZAV_KEY_FILE='C:\key'
cp "$key" "$drive/key"
wine "$root/bin/zav.exe" encode 'C:\plain.txt' 'C:\lines.zav' || fail "zav.exe encode failed"
[ "$(wine "$root/bin/zav.exe" --version | tr -d '\r')" = "zav $version (library $version)" ] ||
  fail "zav.exe --version"

# Hosts built against the zip; each runs from a folder that holds zav.dll.
expect_lines() {
  local out
  out=$(wine "$1" 'C:\lines.zav' | tr -d '\r') || fail "$(basename "$1") failed"
  [ "$out" = $'first line\nsecond line' ] || fail "$(basename "$1") printed: $out"
}
host=$root/examples/read_lines.c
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

# The examples' own CMake project, as examples/README.txt builds it, with mingw-w64: it finds the
# package beside it and copies zav.dll beside each program.
cmake -S "$root/examples" -B "$work/examples" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER="$triplet-gcc-posix" -DCMAKE_CXX_COMPILER="$triplet-g++-posix" \
  -DCMAKE_EXE_LINKER_FLAGS=-static -DCMAKE_BUILD_TYPE=Release >/dev/null ||
  fail "the examples' CMake project does not configure"
cmake --build "$work/examples" >/dev/null || fail "the examples' CMake project does not build"
expect_lines "$work/examples/zav_example_c.exe"
expect_lines "$work/examples/zav_example_cpp.exe"

# In MSVC's manner, through the CMake package; kernel32's import library made as MSVC's tools
# make one (mingw-w64's carries no safe exception-handler table).
printf 'LIBRARY kernel32.dll\nEXPORTS\n  %s\n' "$exit_process" >"$work/kernel32.def"
llvm-dlltool"$llvm" -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
cmake -S "$source/tests/windows/msvc_consumer" -B "$work/msvc" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source/tests/windows/msvc_consumer/toolchain.cmake" \
  -DZAV_MSVC_TARGET=$msvc_target -DZAV_MSVC_PROCESSOR=$msvc_processor -DZAV_LLVM_SUFFIX="$llvm" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$root" -DKERNEL32_LIB="$work/kernel32.lib" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$root/bin" >"$work/msvc.log" 2>&1 ||
  fail "the MSVC-style project does not configure: $(cat "$work/msvc.log")"
cmake --build "$work/msvc" >"$work/msvc.log" 2>&1 ||
  fail "the MSVC-style project does not build: $(cat "$work/msvc.log")"
wine "$root/bin/msvc_host.exe" || fail "the host linked by lld-link exited $?"
echo "zip_test: $(basename "$zip") passed"
