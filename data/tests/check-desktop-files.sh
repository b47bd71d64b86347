#!/usr/bin/env bash
# The launcher, the MIME package and the icons: the launcher passes
# desktop-file-validate, the package is well-formed XML, `cmake --install`
# puts everything where the freedesktop specifications look, and the MIME
# database built from the installed package maps *.bvdata to our type.
#
#   check-desktop-files.sh SOURCE_DIR BUILD_DIR VALIDATE XMLLINT UPDATE_MIME_DATABASE
# (an empty tool path skips its check)
set -euo pipefail
src="$1" build="$2" validate="$3" xmllint="$4" update_mime="$5"
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -n "$validate" ]; then
  out=$("$validate" "$src/org.brevato.Brevato.desktop" 2>&1) || fail "desktop-file-validate: $out"
  # Hints are advice; errors and warnings are not.
  if grep -qE ': (error|warning):' <<<"$out"; then fail "desktop-file-validate: $out"; fi
fi
if [ -n "$xmllint" ]; then
  "$xmllint" --noout "$src/org.brevato.Brevato.xml" || fail "xmllint rejects the MIME package"
fi

desktop_key() { sed -n "s/^$1=//p" "$src/org.brevato.Brevato.desktop"; }
[[ "$(desktop_key Exec)" == "brevato %F" ]] || fail "Exec is '$(desktop_key Exec)'"
mimes=";$(desktop_key MimeType)"
for t in image/jpeg image/png image/tiff image/gif inode/directory application/x-brevato-settings; do
  [[ "$mimes" == *";$t;"* ]] || fail "MimeType lacks $t"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp" --component desktop >/dev/null
share="$tmp/share"
expect=(applications/org.brevato.Brevato.desktop mime/packages/org.brevato.Brevato.xml
  icons/hicolor/scalable/apps/org.brevato.Brevato.svg
  icons/hicolor/scalable/mimetypes/application-x-brevato-settings.svg)
for size in 16 24 32 48 64 128 256; do
  expect+=("icons/hicolor/${size}x${size}/apps/org.brevato.Brevato.png"
    "icons/hicolor/${size}x${size}/mimetypes/application-x-brevato-settings.png")
done
for f in "${expect[@]}"; do
  [ -s "$share/$f" ] || fail "not installed: share/$f"
done
# A rendered PNG has the size of its folder (bytes 16-23 of a PNG: width, height).
for size in 16 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/org.brevato.Brevato.png"
  dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ')
  want=" 0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255))"
  [[ "$dims" == "$want" ]] || fail "$png is not ${size}x${size} ($dims)"
done

if [ -n "$update_mime" ]; then
  XDG_DATA_DIRS="$share" "$update_mime" "$share/mime"
  grep -q ':application/x-brevato-settings:\*\.bvdata$' "$share/mime/globs2" \
    || fail "the MIME database does not map *.bvdata to application/x-brevato-settings"
  grep -qx 'application/x-brevato-settings:application-x-brevato-settings' "$share/mime/icons" \
    || fail "the MIME database has no icon for application/x-brevato-settings"
fi
echo "desktop files: ok"
