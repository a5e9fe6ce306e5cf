#!/usr/bin/env bash
# The source folders' layering: which folders a folder's files may include.
# The layers without Qt (platform, docs, export, views, cli) include no Qt
# header, so that zent-export stays free of it; the program's framework knows
# nothing of the views, exports or the application built on it.
set -uo pipefail
src=${1:?source dir}/src
status=0
check() { # folder (files directly in it), allowed include folders, qt allowed
  local dir=$1 allowed=$2 qt=$3 f inc
  for f in "$src/$dir"/*.h "$src/$dir"/*.cpp; do
    [ -f "$f" ] || continue
    while IFS= read -r inc; do
      local top=${inc%%/*} sub=${inc#*/}
      # views/ui and export/ui are layers of their own.
      case "$sub" in ui/*) top="$top/ui" ;; quality/*) top="$top/quality" ;; esac
      case " $allowed " in *" $top "*) ;; *)
        echo "${f#$src/} includes \"$inc\" (a $dir file may include: $allowed)"; status=1 ;;
      esac
    done < <(sed -n 's/^#include "\([^"]*\/[^"]*\)".*/\1/p' "$f")
    if [ "$qt" = no ] && grep -qE '^#include <Q[A-Za-z]*>' "$f"; then
      echo "${f#$src/} includes a Qt header (the $dir layer is Qt-free)"; status=1
    fi
  done
}
check platform       "platform"                                     no
check docs           "platform docs res"                            no
check export         "platform docs res export export/quality"      no
check export/quality "platform docs res export export/quality"      no
check views          "platform docs res export export/quality views" no
check cli            "platform docs res export export/quality views cli" no
check framework      "platform docs res framework"                  yes
exit $status
