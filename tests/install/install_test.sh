#!/usr/bin/env bash
# Installs the build into a temporary root and checks what a desktop, a shell and a file
# manager find there: every file in its freedesktop place, valid under the validators,
# programs that run from the installed place, completions that complete, and file-manager
# actions that install and remove cleanly beside the user's own ones.
#
# usage: install_test.sh BUILD_DIR APP_ID CORPUS_DIR
set -euo pipefail
build=$1 id=$2 corpus=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
have() { command -v "$1" >/dev/null; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
p=$root/usr
for f in bin/quillmere-cli share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$id.svg share/man/man1/quillmere-cli.1 \
  share/bash-completion/completions/quillmere-cli share/zsh/site-functions/_quillmere-cli \
  share/fish/vendor_completions.d/quillmere-cli.fish share/kio/servicemenus/$id.desktop \
  share/nemo/actions/$id.resize.nemo_action share/nemo/actions/$id.convert.nemo_action; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done
if have rsvg-convert; then
  for size in 16 32 48 256; do
    [ -e "$p/share/icons/hicolor/${size}x${size}/apps/$id.png" ] || fail "no ${size}px icon"
  done
fi

have desktop-file-validate && desktop-file-validate "$p/share/applications/$id.desktop"
have appstreamcli && appstreamcli validate --no-net "$p/share/metainfo/$id.metainfo.xml" >/dev/null
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
  "$p/share/metainfo/$id.metainfo.xml" || fail "metainfo does not launch the desktop entry"
# The entry offers itself for images, never as the handler of folders.
grep -q '^MimeType=.*image/jpeg;' "$p/share/applications/$id.desktop" || fail "no MimeType"
grep -q 'inode/directory' "$p/share/applications/$id.desktop" && fail "claims folders"

# Manual pages format without warnings and name their program.
for page in "$p"/share/man/man1/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
  grep -q '^\.SH OPTIONS' "$page" || fail "$page has no options"
done
grep -q 'target\\-size' "$p/share/man/man1/quillmere-cli.1" || fail "page misses options"

version=$("$p/bin/quillmere-cli" --version)
[[ $version == "quillmere-cli "[0-9]*.[0-9]*.[0-9]*.[0-9]* ]] || fail "version: $version"
"$p/bin/quillmere-cli" -q -o "$root/out" -W 64 -H 48 --use fit "$corpus/jpeg/hopper.jpg"
[ -s "$root/out/hopper.jpg" ] || fail "the installed program wrote nothing"
if [ -e "$p/bin/quillmere" ]; then
  [ -e "$p/share/man/man1/quillmere.1" ] || fail "no page for the window"
  [[ $("$p/bin/quillmere" --version) == "quillmere "* ]] || fail "window program version"
  [ -e "$p/share/quillmere/process_completed.wav" ] || fail "no completion sound"
fi

# Bash completes options and their values from the installed script.
(
  source "$p/share/bash-completion/completions/quillmere-cli"
  COMP_WORDS=(quillmere-cli --targ) && COMP_CWORD=1 && _quillmere_cli
  [[ " ${COMPREPLY[*]} " == *" --target-size "* ]] || fail "option: ${COMPREPLY[*]}"
  COMP_WORDS=(quillmere-cli -f p) && COMP_CWORD=2 && _quillmere_cli
  [[ " ${COMPREPLY[*]} " == *" png "* && " ${COMPREPLY[*]} " != *" jpg "* ]] ||
    fail "format values: ${COMPREPLY[*]}"
)

# Per-user file-manager actions: installed twice (the second replaces the first), beside an
# action of the user's own, then removed without touching it.
home=$root/home
mkdir -p "$home/.config/Thunar"
cat >"$home/.config/Thunar/uca.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<actions>
<action>
	<icon>utilities-terminal</icon>
	<name>Open Terminal Here</name>
	<unique-id>1234-1</unique-id>
	<command>exo-open --launch TerminalEmulator</command>
	<patterns>*</patterns>
	<directories/>
</action>
</actions>
XML
for _ in 1 2; do
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" "$p/bin/quillmere-cli" \
    --install-file-manager-actions >/dev/null
done
data=$home/.local/share
for f in "$data/kio/servicemenus/$id.desktop" "$data/nautilus/scripts/Resize with Quillmere" \
  "$data/nautilus/scripts/Convert with Quillmere"; do
  [ -x "$f" ] || fail "not executable: $f"
done
grep -q '^Exec=quillmere %F$' "$data/nemo/actions/$id.resize.nemo_action" || fail "nemo action"
uca=$home/.config/Thunar/uca.xml
[ "$(grep -c "<unique-id>$id\." "$uca")" -eq 2 ] || fail "Thunar actions not replaced"
if have python3; then
  python3 -c 'import sys, xml.etree.ElementTree as t; t.parse(sys.argv[1])' "$uca" ||
    fail "uca.xml is not XML"
fi
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" "$p/bin/quillmere-cli" \
  --remove-file-manager-actions >/dev/null
left=$(find "$data" -type f)
[ -z "$left" ] || fail "left behind: $left"
grep -q "$id" "$uca" && fail "Thunar actions not removed"
grep -q '<unique-id>1234-1</unique-id>' "$uca" || fail "the user's own action was lost"
echo "install layout checked"
