#!/bin/sh
# The Debian package made twice from one built tree, each time through its own installation
# into its own staging folder, the second a few seconds later: the same bytes, and every file,
# member and compressed stream dated SOURCE_DATE_EPOCH. (make verify-reproducible builds the
# whole release twice; this is the packaging step alone.)
#
# Usage: deb_reproducible.sh CPACK CPACK_CONFIG
set -u
[ $# -eq 2 ] || { echo "usage: $0 CPACK CPACK_CONFIG" >&2; exit 2; }
cpack=$1
config=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1700000000
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for run in a b; do
  [ "$run" = b ] && sleep 2
  if ! "$cpack" --config "$config" -B "$work/$run" >"$work/$run.log" 2>&1; then
    cat "$work/$run.log"
    exit 1
  fi
done
first=$(ls "$work"/a/*.deb)
second=$(ls "$work"/b/*.deb)
if ! cmp "$first" "$second"; then
  fail "two packagings of one tree differ"
fi

# Every member's date: the package's archive, its two tar archives, their gzip headers.
expected=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')
mkdir "$work/members"
(cd "$work/members" && ar x "$first") || fail "not an ar archive: $first"
TZ=UTC ar tv "$first" | grep -v " $(date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %H:%M %Y') " |
  sed 's/^/  member dated otherwise: /' | grep . && fail "the package's members carry other dates"
for member in "$work"/members/control.tar.* "$work"/members/data.tar.*; do
  name=$(basename "$member")
  if file "$member" | grep -q "gzip compressed"; then
    gzip_time=$(od -An -tu4 -j4 -N4 "$member" | tr -d ' ')
    [ "$gzip_time" = 0 ] || [ "$gzip_time" = "$SOURCE_DATE_EPOCH" ] ||
      fail "$name: gzip header dated $gzip_time"
  fi
  others=$(TZ=UTC tar -tvf "$member" --full-time | grep -v " $expected " || true)
  [ -z "$others" ] || fail "$name: files dated otherwise:
$others"
done

[ $failed -eq 0 ] && echo "deb: the same bytes twice, dated $expected"
exit $failed
