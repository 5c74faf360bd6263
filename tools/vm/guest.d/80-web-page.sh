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
#   3. a file without the signature: "Hex File Error!", no report sent.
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
profile=$(mktemp -d)
chromium --headless=new --no-sandbox --disable-gpu --disable-gpu-compositing --use-gl=disabled \
  --disable-dev-shm-usage --user-data-dir="$profile" --remote-debugging-port=0 \
  --window-size=640,360 about:blank >"$R/chromium.log" 2>&1 &
CLEANUP+=("kill $!")

# page RUN HEX SECONDS: one Start on a fresh page; sets took (ms) and the
# driver's lines in $R/RUN.log.
page() {
  mkdir -p "$R/$1"
  note "page: $1"
  local t0 rc
  t0=$(now_ms)
  timeout $(($3 + 30)) node --experimental-websocket "$DRIVER" "$profile" "$origin/index.html" "$2" \
    "$R/$1" "$3" 2>/dev/null >"$R/$1.log"
  rc=$?
  took=$(($(now_ms) - t0))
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
page run1 firmware.hex 240
t1=$took
sim_stop kb
r1=$(field run1 result) d1=$(field run1 dlog)
bar1=$(distinct run1 bar) colours1=$(distinct run1 colours)
cmp -s image.bin "$R/kb1.memory" && mem1=image || mem1=differs
device_trace "$R/kb1.trace" >"$R/run1-trace.txt"
"$B/cli/kbupdate" flash --simulate --trace sim-trace.txt firmware.hex >/dev/null 2>&1
device_trace sim-trace.txt | cmp -s - "$R/run1-trace.txt" && trace1=same || trace1=differs
reports1=$(wc -l <"$R/run1-trace.txt")

note "run 2: the keyboard leaves the bus at its 6th update report"
sim_start kb2 --enum-delay-ms 1500 --unplug-at 6 --in-entry 1 --trace "$R/kb2.trace" || exit 1
wait_nodes 2 20 && timeout 30 udevadm settle
page run2 firmware.hex 120
t2=$took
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
[ "$box3" = "Hex File Error!" ] && [ "${reports3:-0}" = 0 ] || ok=0
figure "the page from normal operation to PASS $(secs $t1) (Chromium's start included)"
figure "the page's run that the keyboard left: FAIL after $(secs $t2)"
summary="run1=$r1/dlog-$d1 ($(secs $t1)) reports=$reports1/$trace1 memory=$mem1 bar='$bar1' colours='$colours1' run2=$r2/dlog-$d2 ($(secs $t2)) colours='$colours2' run3-box='$box3' run3-reports=${reports3:-0}"
if [ $ok = 1 ]; then result "PASS $summary"; else result "FAIL $summary"; exit 1; fi
