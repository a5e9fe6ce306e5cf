#!/usr/bin/env bash
# Installs the build into a scratch root (`tree`) or makes the Debian package
# (`deb`) and checks what a desktop needs of it: the files, the desktop entry
# and the AppStream metainfo (validated by their tools), icons of each size,
# the package's dependencies, and that the installed program starts.
# usage: install_check.sh BUILD_DIR tree|deb SOURCE_DIR
set -euo pipefail
build=$1
mode=$2
source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || fail "$1 not found (Debian package $2; scripts/setup installs it)"; }

if [ "$mode" = tree ]; then
  need desktop-file-validate desktop-file-utils
  need appstreamcli appstream
  need identify imagemagick
  root=$scratch/root
  DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
else
  need cpack cmake
  need dpkg-deb dpkg
  (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null)
  deb=$(ls "$scratch"/pkg/zent_*.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = zent ] || fail "package name"
  depends=$(dpkg-deb -f "$deb" Depends)
  for d in libqt6widgets6 libqt6gui6 libqt6printsupport6 libavcodec libavformat libswscale libc6 libstdc++6 \
           fonts-ipafont-gothic qt6-translations-l10n; do
    [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
  done
  root=$scratch/root
  dpkg-deb -x "$deb" "$root"
  # Debian's own checks: no error and no warning (information tags pass).
  need lintian lintian
  tags=$(lintian --allow-root --no-tag-display-limit "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$tags" ] || fail "lintian: $tags"
fi
# The manual pages are whole and read as pages.
for page in zent zent-export; do
  gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is not a whole gzip file"
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} 1 " || fail "$page.1.gz has no .TH line"
done

for f in usr/bin/zent usr/bin/zent-export usr/share/man/man1/zent-export.1.gz usr/share/man/man1/zent.1.gz \
         usr/share/doc/zent/copyright usr/share/doc/zent/changelog.gz \
         usr/share/applications/zent.desktop usr/share/mime/packages/zent-mime.xml \
         usr/share/metainfo/com.quorvane.Zent.metainfo.xml; do
  [ -f "$root/$f" ] || fail "missing $f"
done
for s in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${s}x${s}/apps/zent.png
  [ -f "$png" ] || fail "missing icon ${s}x${s}"
  if [ "$mode" = tree ]; then
    [ "$(identify -format '%wx%h' "$png")" = "${s}x${s}" ] || fail "icon ${s}x${s} has another size"
  fi
done

if [ "$mode" = tree ]; then
  desktop-file-validate "$root/usr/share/applications/zent.desktop" || fail "desktop-file-validate"
  appstreamcli validate --no-net "$root/usr/share/metainfo/com.quorvane.Zent.metainfo.xml" || fail "appstreamcli validate"
  appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
fi

# The installed programs start (the libraries they were linked with are the system's).
QT_QPA_PLATFORM=offscreen "$root/usr/bin/zent" --version | grep -qx "zent [0-9.]*" || fail "zent --version"
"$root/usr/bin/zent-export" --version | grep -qx "zent-export [0-9.]*" || fail "zent-export --version"
# zent-export finds its export library where the install put it.
ls "$root"/usr/lib/*/zent/zent-export-core.so >/dev/null || fail "missing usr/lib/<multiarch>/zent/zent-export-core.so"
"$root/usr/bin/zent-export" --info "$source/res/sample.gif" | grep -q '"frames": 16' || fail "zent-export --info"
# The installed program opens a file and keeps running, with Qt's Japanese
# texts found even under the C locale.
rc=0
out=$(LANG=C LC_ALL=C QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/zent" "$source/res/sample.gif" 2>&1) || rc=$?
[ $rc -eq 124 ] || fail "zent stopped by itself (status $rc): $out"
[[ $out != *qtbase_ja* ]] || fail "$out"
echo "install check ($mode) passed"
