#!/usr/bin/env bash
# Installs a build tree with `cmake --install` under a staging folder (DESTDIR) and checks what
# an installed copy needs: every file in its place with the right mode and nothing else, the
# installed programs running from there, the resource lookup of an installed program leading
# into the installed resource folder (never into the checkout, even one named outright or
# being the current folder), and no installed file naming the checkout or the build tree.
# Usage: install_check.sh BUILD_DIR WORK_DIR SOURCE_DIR BINDIR DATADIR [PROBE]
# PROBE, given for a desktop build, prints where the application's lookup leads.
set -euo pipefail
build_dir=$1 work=$2 source_dir=$3 bindir=$4 datadir=$5 probe=${6:-}
prefix=/opt/tolvin-install-check
stage="$work/stage"
root="$stage$prefix"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
DESTDIR="$stage" cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
[ ! -e "$prefix" ] || fail "files were installed outside DESTDIR, in $prefix"

# Every file, and only these.
expected=("$bindir/tolvind" "$bindir/tolvin-statusline")
executables=("$bindir/tolvind" "$bindir/tolvin-statusline")
if [ -n "$probe" ]; then
  resources="$datadir/tolvin"
  expected+=("$bindir/tolvin" "$resources/tolvin-resurrect.sh" "$resources/TERMS.md"
             "$resources/PRIVACY.md" "$resources/LICENSE" "$datadir/applications/tolvin.desktop"
             "$datadir/icons/hicolor/scalable/apps/tolvin.svg"
             "$datadir/icons/hicolor/256x256/apps/tolvin.png")
  executables+=("$bindir/tolvin" "$resources/tolvin-resurrect.sh")
  for page in "$source_dir"/surfaces/*.html "$source_dir"/surfaces/*.css \
              "$source_dir"/surfaces/*.js; do
    expected+=("$resources/surfaces/$(basename "$page")")
  done
fi
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) ||
  fail "the installed files differ from those expected (< expected, > installed)"
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || continue
  wanted=no
  for exe in "${executables[@]}"; do [ "$exe" = "$file" ] && wanted=yes; done
  if [ -x "$root/$file" ]; then actual=yes; else actual=no; fi
  [ "$wanted" = "$actual" ] || fail "$file: executable=$actual, expected $wanted"
done

# No installed text file names the checkout or the build tree.
if grep -rIl -e "$source_dir" -e "$build_dir" "$root" >"$work/pointers"; then
  fail "installed files name the checkout or build tree: $(tr '\n' ' ' <"$work/pointers")"
fi

# A private home: the installed programs must not touch the real one.
home="$work/home"
mkdir -p "$home/projects" "$home/run"
chmod 700 "$home/run"
run_isolated() {
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" TZ=UTC LANG=C.UTF-8 "$@"
}
(cd / && run_isolated "$root/$bindir/tolvind" --help >"$work/help.txt") ||
  fail "the installed tolvind --help failed"
grep -q '^usage: tolvind' "$work/help.txt" || fail "the installed tolvind printed no usage"
(cd / && run_isolated "$root/$bindir/tolvind" receipt --root "$home/projects" >"$work/receipt.txt") ||
  fail "the installed tolvind receipt failed"
grep -q 'TOLVIN RECEIPT' "$work/receipt.txt" || fail "the installed tolvind printed no receipt"

# The status line is set up to run the installed program beside tolvind, which shows the windows.
(cd / && run_isolated "$root/$bindir/tolvind" statusline --install >/dev/null) ||
  fail "the installed tolvind statusline --install failed"
grep -qF "exec '$root/$bindir/tolvin-statusline'" "$home/.claude/settings.json" ||
  fail "the status command is not the installed tolvin-statusline"
now=$(date +%s)
limits='{"five_hour":{"used_percentage":42,"resets_at":'$((now + 3600))'},"seven_day":{"used_percentage":17,"resets_at":'$((now + 86400))'}}'
line=$(cd / && echo '{"rate_limits":'"$limits"'}' | run_isolated "$root/$bindir/tolvin-statusline")
[ "$line" = "5h 42% · 7d 17%" ] || fail "the installed tolvin-statusline printed: $line"

if [ -n "$probe" ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/$datadir/applications/tolvin.desktop" ||
      fail "tolvin.desktop does not validate"
  fi
  # Placed beside the installed tolvin, the probe sees the layout tolvin sees; the checkout is
  # both named and the current folder, and must still not be used.
  cp "$probe" "$root/$bindir/tolvin-install-probe"
  (cd "$source_dir" && run_isolated ZEMBER_REPO_ROOT="$source_dir" \
    "$root/$bindir/tolvin-install-probe" >"$work/lookup.txt") || fail "the probe failed"
  rm -f "$root/$bindir/tolvin-install-probe"
  value() { sed -n "s/^$1=//p" "$work/lookup.txt"; }
  [ "$(value installed)" = 1 ] || fail "an installed program does not count as installed"
  [ "$(value resources)" = "$root/$resources" ] || fail "resource folder is '$(value resources)'"
  for name in board:surfaces/board.html statement:surfaces/statement.html \
              relaunch:tolvin-resurrect.sh terms:TERMS.md privacy:PRIVACY.md; do
    found=$(value "${name%%:*}")
    [ "$found" = "$root/$resources/${name#*:}" ] && [ -f "$found" ] ||
      fail "${name%%:*} resolves to '$found', not the installed ${name#*:}"
  done
  # Installed, the application keeps no "dev" subfolder.
  [ "$(value names)" = "$home/data/Tolvin/names.json" ] || fail "names file is '$(value names)'"
  [ "$(value desk_marker)" = "$home/data/Tolvin/desk-open.marker" ] ||
    fail "desk-open marker is '$(value desk_marker)'"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures install checks failed" >&2
  exit 1
fi
rm -rf "$work"
echo "install checks passed"
