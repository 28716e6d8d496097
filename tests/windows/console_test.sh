#!/usr/bin/env bash
# zav.exe's text on a console: run on a pseudo-terminal, which wine turns into the program's
# console, a message naming a file in Cyrillic and the lines that cat prints show as their text,
# whatever the console's code page; into a pipe they are their UTF-8 bytes unchanged; "/?" on a
# console shows the help.
#
#   console_test.sh TOOL KEY_FILE
# TOOL and KEY_FILE are paths of this machine; wine reaches them through its drive Z:.
set -euo pipefail
tool=$1 key=$2

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
# Wine shows a console's text on the terminal in the locale's character set.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export ZAV_KEY_FILE="Z:$key"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() { echo "console_test: $*" >&2; exit 1; }

mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
wineserver -p10 >/dev/null 2>&1 || true

# What a terminal of 250 columns shows while zav.exe runs with its standard streams on it: the
# terminal's control sequences and carriage returns taken out.
on_console() {
  local command
  command=$(printf '%q ' wine "$tool" "$@")
  script -qec "stty cols 250 rows 60; $command" /dev/null </dev/null |
    perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g'
}
expect_shown() {
  local shown=$1 text=$2 what=$3
  grep -qF -- "$text" <<<"$shown" || fail "$what: the console shows
$shown
and not: $text"
}

text="Привет, мир: ünïcödé ✓"
printf '%s\nsecond line\n' "$text" >"$work/text.txt"
wine "$tool" encode "Z:$work/text.txt" "Z:$work/text.zav" </dev/null || fail "encode failed"

missing="Z:$work/Лист.txt"
message="zav: cat: $missing: the input file cannot be opened or read: No such file or directory (ZAV_READ_FAILED)"
expect_shown "$(on_console cat "$missing")" "$message" "a message on standard error"
expect_shown "$(on_console cat "Z:$work/text.zav")" "$text" "cat's lines"
expect_shown "$(on_console '/?')" "usage: zav [--key FILE] COMMAND [ARGS...]" "/?"

# Into a pipe, the bytes as they are.
piped=$(wine "$tool" cat "$missing" 2>&1 </dev/null) && fail "cat of a missing file succeeded"
[ "$piped" = "$message" ] || fail "into a pipe the message is: $piped"
piped=$(wine "$tool" cat "Z:$work/text.zav" </dev/null) || fail "cat into a pipe failed"
[ "$piped" = "$text"$'\nsecond line' ] || fail "into a pipe cat printed: $piped"
echo "console_test: passed"
