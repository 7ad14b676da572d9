#!/usr/bin/env bash
# Archives past 4 GiB, written and read by n_zlib and by unzip, 7-Zip and
# Python's zipfile, byte for byte. Too slow for the test suite (each 4.4 GiB
# entry is deflated, inflated and compared several times): run by hand.
#
#   bash bench/zip/zip64_roundtrip.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/release (zip64_tool must be built), WORK_DIR to
# a new folder under /tmp. Source files are sparse (4 MiB of random bytes at
# both ends around a hole) and their archives take a few MiB each; each
# extraction writes its whole file for the comparison (one at a time), and the
# archive of blobs takes 6 GiB. Every step of the tool runs with its address
# space limited to 3 GiB.
# Prints one line per case: the step, its result, the tool's time and peak
# RSS; then the disk taken by the work folder at its fullest. Exit status 1
# when any check failed.
set -u
build=${1:-build/release}
tool="$build/bench/zip/zip64_tool"
[ -x "$tool" ] || { echo "build zip64_tool first ($tool)" >&2; exit 2; }
for t in unzip 7zz python3 zip cmp; do
  command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }
done
work=${2:-$(mktemp -d /tmp/zip64-roundtrip.XXXXXX)}
mkdir -p "$work"
failures=0
peak_disk=0
last_output=

note_disk() {
  local kb
  kb=$(du -sk "$work" | cut -f1)
  [ "$kb" -gt "$peak_disk" ] && peak_disk=$kb
}

# A sparse file of $2 bytes with 4 MiB of random bytes at each end.
make_source() {
  python3 -c '
import os, sys
size = int(sys.argv[2])
with open(sys.argv[1], "wb") as f:
    f.write(os.urandom(4 << 20))
    f.truncate(size)
    f.seek(size - (4 << 20))
    f.write(os.urandom(4 << 20))
' "$1" "$2"
}

check() {  # check WHAT COMMAND...: runs it, prints ok/FAILED
  local what=$1
  shift
  local out
  if out=$("$@" 2>&1); then
    printf '  %-58s ok\n' "$what"
  else
    printf '  %-58s FAILED\n' "$what"
    printf '%s\n' "$out" | tail -5 | sed 's/^/      /'
    failures=$((failures + 1))
  fi
}

run_tool() {  # run_tool WHAT ARGS...: the tool's own step, its figures
  local what=$1
  shift
  local out rc
  out=$(prlimit --as=$((3 * 1024 * 1024 * 1024)) "$tool" "$@" 2>&1)
  rc=$?
  last_output=$out
  local figures
  figures=$(printf '%s\n' "$out" | grep -o 'seconds=.*' | tail -1)
  if [ $rc -eq 0 ]; then
    printf '  %-58s ok   %s\n' "$what" "$figures"
  else
    printf '  %-58s FAILED %s\n' "$what" "$figures"
    printf '%s\n' "$out" | tail -5 | sed 's/^/      /'
    failures=$((failures + 1))
  fi
  note_disk
}

# Every tool reads the archive; each named entry extracts to the bytes of its source.
verify() {  # verify ARCHIVE PASSWORD NAME=SOURCE...
  local zip=$1 pw=$2
  shift 2
  local pwu=() pw7="-p"
  [ -n "$pw" ] && pwu=(-P "$pw") && pw7="-p$pw"
  check "unzip -t" unzip -t "${pwu[@]}" "$zip"
  check "7zz t (no warnings)" bash -c 'out=$(7zz t "$1" "$2") || { echo "$out"; exit 1; }
    grep -q "^Everything is Ok" <<<"$out" && ! grep -q -i warning <<<"$out" || { echo "$out"; exit 1; }' _ "$pw7" "$zip"
  check "python zipfile reads every entry (CRC checked)" python3 -c '
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if sys.argv[2]: z.setpassword(sys.argv[2].encode())
for i in z.infolist():
    with z.open(i) as f:
        while f.read(1 << 24): pass
' "$zip" "$pw"
  local pair name src
  "$tool" list "$zip" > "$work/listing.txt"
  for pair in "$@"; do
    name=${pair%%=*}
    src=${pair#*=}
    check "listing shows $name with its true size" awk -F '\t' -v n="$name" -v s="$(stat -c %s "$src")" \
      '$10 == n && $4 == s { f = 1 } END { exit !f }' "$work/listing.txt"
  done
  for pair in "$@"; do
    name=${pair%%=*}
    src=${pair#*=}
    check "unzip -p $name = source" bash -c 'unzip -p "$@" | cmp - "$0"' "$src" "${pwu[@]}" "$zip" "$name"
    rm -rf "$work/7x"
    check "7zz x $name = source" bash -c '7zz x -y -o"$1" "$2" "$3" "$4" >/dev/null && cmp "$1/$4" "$0"' "$src" "$work/7x" "$pw7" "$zip" "$name"
    note_disk
    rm -rf "$work/7x"
    run_tool "of_extractfile $name" extract "$zip" "$pw" "$name" "$work/ours.out"
    check "of_extractfile $name = source" cmp "$work/ours.out" "$src"
    rm -f "$work/ours.out"
  done
}

big=4718592000  # 4,718,592,000 bytes: 4.4 GiB
echo "work folder: $work"
make_source "$work/big.img" $big
printf 'small entry\n' > "$work/small.txt"

echo "== of_importfile of a 4.4 GiB file, no password, a name in Chinese"
# A UTF-8 name: unzip must find the entry by it (the entry's "made by" host decides how unzip reads it).
run_tool "of_importfile" importfile "$work/a.zip" "" "$work/big.img" 数据/大文件.img "$work/small.txt" small.txt
verify "$work/a.zip" "" 数据/大文件.img="$work/big.img" small.txt="$work/small.txt"
rm -f "$work/a.zip"

echo "== of_importfile of a 4.4 GiB file, with a password"
run_tool "of_importfile (password)" importfile "$work/p.zip" "secret" "$work/big.img" big.img "$work/small.txt" small.txt
verify "$work/p.zip" "secret" big.img="$work/big.img" small.txt="$work/small.txt"
rm -f "$work/p.zip"

echo "== of_importfolder of a folder with the 4.4 GiB file"
mkdir -p "$work/folder/sub"
ln -f "$work/big.img" "$work/folder/sub/big.img"
cp "$work/small.txt" "$work/folder/small.txt"
run_tool "of_importfolder" importfolder "$work/f.zip" "" "$work/folder"
verify "$work/f.zip" "" sub/big.img="$work/big.img" small.txt="$work/small.txt"
rm -rf "$work/f.zip" "$work/folder"

echo "== by hand: an entry for the 4.4 GiB file, 4,500 MiB of zeros written in 1 MiB pieces"
truncate -s $((4500 * 1048576)) "$work/zeros.img"
run_tool "of_zipwriteinfileinzip past 4 GiB" byhand "$work/h.zip" "" "$work/zeros.img" zeros.img 1 4500
verify "$work/h.zip" "" zeros.img="$work/zeros.img"
rm -f "$work/h.zip"

echo "== by hand: an entry for a small file, then 4,500 MiB written: refused near 4 GiB"
out=$(prlimit --as=$((3 * 1024 * 1024 * 1024)) "$tool" byhand "$work/r.zip" "" "$work/small.txt" refused.bin 1 4500 2>&1)
if printf '%s\n' "$out" | grep -q '^write [0-9]*: -102' && printf '%s\n' "$out" | grep -q '^zipclose: 0'; then
  printf '  %-58s ok   %s\n' "a write fails with -102, the archive closes" "$(printf '%s\n' "$out" | grep -o 'seconds=.*')"
  printf '%s\n' "$out" | grep '^write' | sed 's/^/      /'
else
  printf '  %-58s FAILED\n' "a write fails with -102, the archive closes"
  printf '%s\n' "$out" | tail -5 | sed 's/^/      /'
  failures=$((failures + 1))
fi
check "unzip -t of the shorter entry" unzip -t "$work/r.zip"
check "7zz t of the shorter entry" bash -c '7zz t "$0" | grep -q "^Everything is Ok"' "$work/r.zip"
check "python zipfile reads the shorter entry" python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); [z.read(i) for i in z.infolist()]' "$work/r.zip"
rm -f "$work/r.zip" "$work/zeros.img"

echo "== of_importblob: four 1,536 MiB blobs (an archive of 6 GiB made of smaller entries)"
run_tool "of_importblob x 4" importblob "$work/b.zip" "" 1536 4
crc=$(grep -o 'blob crc: [0-9a-f]*' <<<"$last_output" | head -1 | cut -d' ' -f3)
check "unzip -t" unzip -t "$work/b.zip"
check "7zz t" bash -c '7zz t "$0" | grep -q "^Everything is Ok"' "$work/b.zip"
check "python: sizes, an offset past 4 GiB, every blob read (CRC $crc)" python3 -c '
import sys, zipfile
n = 1536 << 20
z = zipfile.ZipFile(sys.argv[1])
infos = z.infolist()
assert [i.filename for i in infos] == ["blob%d.bin" % k for k in range(4)]
assert all(i.file_size == n and "%08x" % i.CRC == sys.argv[2] for i in infos)
assert infos[3].header_offset > 0xFFFFFFFF
for i in infos:
    with z.open(i) as f:
        while f.read(1 << 24): pass
' "$work/b.zip" "$crc"
run_tool "of_extractblob blob3.bin (1.5 GiB, past 4 GiB)" extractblob "$work/b.zip" "" blob3.bin
rm -f "$work/b.zip"

echo "== reading a 5 GiB entry written by Info-ZIP zip and one by Python"
five=$((5 * 1024 * 1024 * 1024))
make_source "$work/five.img" $five
check "zip writes it" bash -c 'cd "$0" && zip -q info.zip five.img' "$work"
verify "$work/info.zip" "" five.img="$work/five.img"
rm -f "$work/info.zip"
check "python writes it" python3 -c '
import sys, zipfile, shutil
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z, open(sys.argv[2], "rb") as src:
    with z.open("five.img", "w", force_zip64=True) as dst:
        shutil.copyfileobj(src, dst, 1 << 24)
' "$work/py.zip" "$work/five.img"
verify "$work/py.zip" "" five.img="$work/five.img"
rm -f "$work/py.zip" "$work/five.img" "$work/big.img"

echo "peak disk use of the work folder: $((peak_disk / 1024)) MiB"
echo "failures: $failures"
[ "$failures" -eq 0 ]
