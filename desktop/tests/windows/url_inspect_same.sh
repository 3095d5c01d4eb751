#!/bin/sh
# The Windows url-inspect prints, byte for byte, what this machine's build prints over every
# input of the URL Standard's test files (plus toascii.json's), run under Wine.
# Usage: url_inspect_same.sh RUN_UNDER_WINE WINDOWS_URL_INSPECT LINUX_URL_INSPECT TESTDATA_DIR
set -eu
runner=$1
windows=$2
linux=$3
data=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$data" >"$work/inputs" <<'PYTHON'
import json, sys
folder = sys.argv[1]
with open(folder + "/urltestdata.json", encoding="utf-8") as f:
    for entry in json.load(f):
        if isinstance(entry, dict):
            print(json.dumps([entry["input"], entry.get("base")], ensure_ascii=False))
with open(folder + "/toascii.json", encoding="utf-8") as f:
    for entry in json.load(f):
        if isinstance(entry, dict):
            print(json.dumps(["https://" + entry["input"] + "/x", None], ensure_ascii=False))
PYTHON
count=$(wc -l <"$work/inputs")
"$linux" --batch <"$work/inputs" >"$work/linux"
"$runner" "$windows" --batch <"$work/inputs" >"$work/windows"
# Wine's status is not evidence: the output is.
windows_lines=$(wc -l <"$work/windows")
if [ "$windows_lines" -ne "$count" ]; then
  echo "FAIL: $count inputs, $windows_lines lines from the Windows build"
  exit 1
fi
if ! cmp -s "$work/linux" "$work/windows"; then
  line=$(cmp "$work/linux" "$work/windows" | sed -n 's/.* line \([0-9]*\).*/\1/p')
  echo "FAIL: first difference at input $line: $(sed -n "${line}p" "$work/inputs")"
  echo "  linux:   $(sed -n "${line}p" "$work/linux")"
  echo "  windows: $(sed -n "${line}p" "$work/windows")"
  exit 1
fi
echo "$count inputs: the same output"
