# The browser page in a real browser on the real kernel: Debian's chromium
# (headless) with its own WebHID over the simulated keyboard behind
# /dev/uhid under a real udev daemon, a managed policy that grants the
# page's origin our keyboard's two identities (so that no chooser needs a
# click), the page (build/web/) served by python3 -m http.server on
# 127.0.0.1:8765 and driven over DevTools like a user
# (web/tests/page_driver.js: the file into the input, a click on Start):
#   1. a whole update from normal operation: PASS, the keyboard's update-mode
#      reports equal to a clean in-process run (27), its memory the image,
#      DLog.txt PASS, the bar through 0..17, the button grey, yellow, green;
#      the page's picture after it (run1/page.png);
#   2. the keyboard leaves the bus at its 6th update report: FAIL, red,
#      DLog.txt FAIL, within the driver's time (no hang);
#   3. a file without the signature: "Hex File Error!", no report sent;
#   4. (after 1, on the same keyboard) Read back: the .hex the page offers
#      converts to the image, and nothing was written.
# Under software emulation Chromium's GPU process crashes unless GL and GPU
# compositing are off (--use-gl=disabled --disable-gpu-compositing).
# timeout: 900
. "$KBT_TREE/tools/vm/guest-lib.sh"
PAGE=$KBT_TREE/build/web
DRIVER=$KBT_TREE/web/tests/page_driver.js
[ -f "$PAGE/kbupdate.wasm" ] || skip "no page built (web/build.sh)"
command -v chromium >/dev/null || skip "chromium is not installed"
command -v node >/dev/null || skip "nodejs is not installed"
udev_unpack || exit 1
udev_start || exit 1
# The guest's init leaves the loopback interface down.
ip link set lo up || { note "lo stays down"; exit 1; }

origin=http://127.0.0.1:8765
mkdir -p /etc/chromium/policies/managed
cat >/etc/chromium/policies/managed/webhid.json <<POLICY
{
  "WebHidAllowDevicesForUrls": [
    { "devices": [ { "vendor_id": $((0x4B54)), "product_id": $((0x0101)) },
                   { "vendor_id": $((0x0603)), "product_id": $((0x1020)) } ],
      "urls": [ "$origin" ] }
  ],
  "WebHidAllowAllDevicesForUrls": [ "$origin" ]
}
POLICY

shared_workdir || exit 1
printf ':0300300002337A1E\n:00000001FF\n' >unsigned.hex

python3 -m http.server 8765 --bind 127.0.0.1 --directory "$PAGE" >"$R/http.log" 2>&1 &
CLEANUP+=("kill $!")
# chromium_up: the browser running, started anew (a fresh profile) where it
# is not: its GPU process still crashes now and then under software
# emulation (exit 11), mostly for a picture, and after the third time
# Chromium ends itself ("GPU process isn't usable").
chromium_pid=
chromium_up() {
  [ -n "$chromium_pid" ] && kill -0 "$chromium_pid" 2>/dev/null && return 0
  [ -n "$chromium_pid" ] && note "chromium had ended; started again"
  profile=$(mktemp -d)
  chromium --headless=new --no-sandbox --disable-gpu --disable-gpu-compositing --use-gl=disabled \
    --disable-dev-shm-usage --user-data-dir="$profile" --remote-debugging-port=0 \
    --window-size=640,360 about:blank >>"$R/chromium.log" 2>&1 &
  chromium_pid=$!
  CLEANUP+=("kill $chromium_pid")
}

# page RUN HEX SECONDS [picture]: one Start on a fresh page, the driver's lines in
# $R/RUN.log; sets took (ms, the driver's whole time, Chromium's start
# included) and clicked (ms from the click on Start to the page's end).
page() {
  mkdir -p "$R/$1"
  note "page: $1"
  local t0 rc
  chromium_up
  t0=$(now_ms)
  timeout $(($3 + 30)) node --experimental-websocket "$DRIVER" "$profile" "$origin/index.html" "$2" \
    "$R/$1" "$3" ${4:-} 2>/dev/null >"$R/$1.log"
  rc=$?
  took=$(($(now_ms) - t0))
  clicked=$(sed -n 's/^page: took //p' "$R/$1.log")
  clicked=${clicked:-0}
  cat "$R/$1.log"
  note "$1: driver exit $rc, $(secs $took)"
}
# field RUN NAME: the word after "NAME " on the driver's first line.
field() { sed -n "1s/.*$2 \([^ ,]*\).*/\1/p" "$R/$1.log"; }
# distinct RUN KEY: the driver's KEY line with repeats in a row dropped.
distinct() { sed -n "s/^page: $2 //p" "$R/$1.log" | tr ' ' '\n' | uniq | tr '\n' ' ' | sed 's/ $//'; }

note "run 1: from normal operation"
sim_start kb --enum-delay-ms 1500 --trace "$R/kb1.trace" --dump "$R/kb1.memory" || exit 1
wait_nodes 2 20 && timeout 30 udevadm settle
# The first page waits for Chromium's start too, which under software
# emulation on a busy machine was seen to take minutes.
page run1 firmware.hex 400 picture
t1=$took c1=$clicked
# The device writes its trace as it goes: run 1's part, before run 4 adds
# its own.
cp "$R/kb1.trace" "$R/kb1-run1.trace"
lines1=$(wc -l <"$R/kb1-run1.trace")

note "run 4: Read back, from the same keyboard, restarted into its firmware"
wait_nodes 2 30 && timeout 30 udevadm settle
page run4 --read-back 200
c4=$clicked
sim_stop kb
r4=$(field run4 result)
rm -f run4.bin
"$B/cli/kbupdate" convert "$R/run4/keyboard.hex" run4.bin >/dev/null 2>&1
cmp -s image.bin run4.bin && dump4=image || dump4=differs
# Read back sends the entry pair, then only windows, reads and Finish: no
# data written, no Begin, no Prepare.
writes4=$(awk -v n="$lines1" 'NR > n && / set / && $2 != "normal" && ($4 ~ /^ok|fail/) &&
  ($5 == "06" || $6 == "45" || $6 == "65")' "$R/kb1.trace" | wc -l)
r1=$(field run1 result) d1=$(field run1 dlog)
bar1=$(distinct run1 bar) colours1=$(distinct run1 colours)
cmp -s image.bin "$R/kb1.memory" && mem1=image || mem1=differs
device_trace "$R/kb1-run1.trace" >"$R/run1-trace.txt"
"$B/cli/kbupdate" flash --simulate --trace sim-trace.txt firmware.hex >/dev/null 2>&1
device_trace sim-trace.txt | cmp -s - "$R/run1-trace.txt" && trace1=same || trace1=differs
reports1=$(wc -l <"$R/run1-trace.txt")

note "run 2: the keyboard leaves the bus at its 6th update report"
sim_start kb2 --enum-delay-ms 1500 --unplug-at 6 --in-entry 1 --trace "$R/kb2.trace" || exit 1
wait_nodes 2 20 && timeout 30 udevadm settle
page run2 firmware.hex 120
t2=$took c2=$clicked
sim_stop kb2
r2=$(field run2 result) d2=$(field run2 dlog) colours2=$(distinct run2 colours)

note "run 3: a file without the signature"
sim_start kb3 --enum-delay-ms 1500 --trace "$R/kb3.trace" || exit 1
wait_nodes 2 20 && timeout 30 udevadm settle
page run3 unsigned.hex 60
sim_stop kb3
box3=$(sed -n '1s/.*box \(.*\)$/\1/p' "$R/run3.log")
reports3=$(grep -c . "$R/kb3.trace" 2>/dev/null || true)

ok=1
[ "$r1" = PASS ] && [ "$d1" = PASS ] && [ "$mem1" = image ] && [ "$trace1" = same ] || ok=0
[ "$bar1" = "$(seq -s ' ' 0 17)" ] || ok=0
[ "$colours1" = "#F3F3F3 #FFFF00 #00FF00" ] || ok=0
[ "$r2" = FAIL ] && [ "$d2" = FAIL ] && [ "${colours2##* }" = "#FF0000" ] || ok=0
[ "$r4" = Read ] && [ "$dump4" = image ] && [ "$writes4" = 0 ] || ok=0
[ "$box3" = "Hex File Error!" ] && [ "${reports3:-0}" = 0 ] || ok=0
figure "the page from the click on Start to PASS $(secs $c1) (from Chromium's start $(secs $t1))"
figure "the page's run that the keyboard left: from the click to FAIL $(secs $c2)"
summary="run1=$r1/dlog-$d1 ($(secs $c1)) reports=$reports1/$trace1 memory=$mem1 bar='$bar1' colours='$colours1' run2=$r2/dlog-$d2 ($(secs $c2)) colours='$colours2' run3-box='$box3' run3-reports=${reports3:-0} run4-read-back=$dump4 ($(secs $c4)) run4-writes=$writes4"
if [ $ok = 1 ]; then result "PASS $summary"; else result "FAIL $summary"; exit 1; fi
