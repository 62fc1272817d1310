#!/usr/bin/env bash
# Follows every relative link in the Markdown files of an unpacked release
# archive, as its reader would: each must name a file or folder inside the
# archive, and a #fragment a heading of the page it names.
#   check_links.sh <unpacked archive folder>
set -euo pipefail
top=$(cd "$1" && pwd)
failed=0

# A heading's anchor as Markdown renderers make it: lower case, spaces as
# '-', punctuation other than '-' and '_' dropped.
anchors() {  # anchors <file.md>
  sed -n 's/^#\{1,6\}[[:space:]]\{1,\}//p' "$1" | tr '[:upper:]' '[:lower:]' |
    sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

while IFS= read -r -d '' page; do
  folder=$(dirname "$page")
  # Links outside fenced code blocks: [text](target).
  links=$(awk '/^```/ { code = !code; next } !code' "$page" | grep -o '\]([^)]*)' | sed 's/^](\(.*\))$/\1/' || true)
  while IFS= read -r link; do
    [ -n "$link" ] || continue
    case "$link" in http://*|https://*|mailto:*) continue ;; esac
    path=${link%%#*}
    fragment=
    [ "$path" != "$link" ] && fragment=${link#*#}
    target=$page
    if [ -n "$path" ]; then
      target=$(realpath -m "$folder/$path")
      case "$target/" in
        "$top"/*) ;;
        *) echo "FAIL: ${page#$top/} links to $link, outside the archive" >&2; failed=1; continue ;;
      esac
      if [ ! -e "$target" ]; then
        echo "FAIL: ${page#$top/} links to $link, which the archive does not hold" >&2
        failed=1
        continue
      fi
    fi
    if [ -n "$fragment" ] && [ -f "$target" ] && ! anchors "$target" | grep -qx -- "$fragment"; then
      echo "FAIL: ${page#$top/} links to $link: ${target#$top/} has no such heading" >&2
      failed=1
    fi
  done <<<"$links"
done < <(find "$top" -name '*.md' -print0)
[ "$failed" = 0 ] && echo "ok: every link in the documents of $top points inside it"
exit "$failed"
