// Drives the page in a real Chromium over its DevTools protocol, as a user
// would: the file set in the page's file input, a mouse click on Start (or,
// for HEX "--read-back", a click on Read back, its .hex saved as
// OUT/keyboard.hex), then
// watching what the page shows until it ends (PASS or FAIL with DLog.txt, an
// error box, or a line that says no run started). Nothing of the page or of
// navigator.hid is replaced: the browser talks to the devices itself.
//   node --experimental-websocket page_driver.js PROFILE URL HEX OUT [SECONDS [picture]]
// PROFILE: Chromium's --user-data-dir (its DevToolsActivePort file tells the
// port); OUT: a folder for page.png ("picture": the page at its end) and
// keyboard.hex. Prints
//   page: result PASS|FAIL|none, dlog PASS|FAIL|none, box TEXT|none,
//   page: bar 0 1 2 ... (every position the bar was given, in order)
//   page: colours #F3F3F3 #FFFF00 ... (every fill of the Start button)
//   page: status TEXT / page: note TEXT / page: took MS
// Exit 0 when the page reached an end within SECONDS (default 120), 1 if not.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const [profile, url, hex, out, seconds = "120", wantPicture = ""] = process.argv.slice(2);
const deadline = Date.now() + Number(seconds) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function devtoolsPort() {
  const file = path.join(profile, "DevToolsActivePort");
  while (Date.now() < deadline) {
    if (fs.existsSync(file)) {
      const port = fs.readFileSync(file, "utf8").split("\n")[0];
      if (port) return port;
    }
    await sleep(200);
  }
  throw new Error("Chromium wrote no DevToolsActivePort");
}

async function pageSocket(port) {
  while (Date.now() < deadline) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = targets.find((t) => t.type === "page");
      if (page) return page.webSocketDebuggerUrl;
    } catch (e) {
      // Not listening yet.
    }
    await sleep(200);
  }
  throw new Error("no page target");
}

class Session {
  constructor(ws) {
    this.ws = ws;
    this.next = 1;
    this.waiting = new Map();
    ws.addEventListener("message", (e) => {
      const m = JSON.parse(e.data);
      const w = m.id && this.waiting.get(m.id);
      if (!w) return;
      this.waiting.delete(m.id);
      m.error ? w.reject(new Error(JSON.stringify(m.error))) : w.resolve(m.result);
    });
  }
  send(method, params = {}) {
    const id = this.next++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }
  async eval(expression) {
    const r = await this.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    return r.result.value;
  }
}

async function main() {
  const port = await devtoolsPort();
  const ws = new WebSocket(await pageSocket(port));
  await new Promise((resolve, reject) => {
    ws.addEventListener("open", resolve);
    ws.addEventListener("error", reject);
  });
  const s = new Session(ws);
  await s.send("Page.enable");
  await s.send("Runtime.enable");
  await s.send("Page.navigate", { url });
  while (Date.now() < deadline) {
    const up = await s.eval(`!!document.getElementById("start") && !document.getElementById("start").disabled`)
      .catch(() => false);
    if (up) break;
    await sleep(200);
  }
  // What the page shows, as it changes: the bar's value and the button's fill.
  await s.eval(`(() => {
    window.kbtSeen = { bar: [], colours: [] };
    const bar = document.getElementById("bar"), button = document.getElementById("start");
    new MutationObserver(() => window.kbtSeen.bar.push(bar.getAttribute("value")))
      .observe(bar, { attributes: true, attributeFilter: ["value"] });
    new MutationObserver(() => window.kbtSeen.colours.push(button.dataset.color))
      .observe(button, { attributes: true, attributeFilter: ["data-color"] });
    return true;
  })()`);

  const readBack = hex === "--read-back";
  if (!readBack) {
    const doc = await s.send("DOM.getDocument");
    const input = await s.send("DOM.querySelector", { nodeId: doc.root.nodeId, selector: "#file" });
    await s.send("DOM.setFileInputFiles", { nodeId: input.nodeId, files: [path.resolve(hex)] });
  }
  const at = await s.eval(`(() => {
    const r = document.getElementById("${readBack ? "read" : "start"}").getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
  const t0 = Date.now();
  for (const type of ["mousePressed", "mouseReleased"])
    await s.send("Input.dispatchMouseEvent", { type, x: at.x, y: at.y, button: "left", clickCount: 1 });

  const state = `(() => {
    const $ = (id) => document.getElementById(id);
    return { result: $("result").hidden ? "" : $("result").textContent.trim().split(/\\s+/)[0],
             box: $("box").open ? $("box").querySelector("p").textContent : "",
             status: $("status").textContent, enabled: !$("start").disabled };
  })()`;
  let seen = null, ended = false;
  while (Date.now() < deadline) {
    seen = await s.eval(state);
    // An end: a result with the button back, an error box, or the button
    // back without a run (no keyboard).
    if ((seen.result && seen.enabled) || seen.box || (seen.enabled && Date.now() - t0 > 1000)) {
      ended = true;
      break;
    }
    await sleep(100);
  }
  const took = Date.now() - t0;
  const dlog = await s.eval(`(async () => { const a = document.getElementById("dlog");
    return a && !document.getElementById("result").hidden ? (await (await fetch(a.href)).text()).trim() : ""; })()`);
  const dump = await s.eval(`(async () => { const a = document.getElementById("dump");
    return a && !document.getElementById("result").hidden ? await (await fetch(a.href)).text() : ""; })()`);
  if (dump) fs.writeFileSync(path.join(out, "keyboard.hex"), dump);
  const watched = await s.eval(`window.kbtSeen`);
  const notes = await s.eval(`[...document.querySelectorAll("#note-list li")].map((li) => li.textContent)`);
  // The viewport as the browser was started (its --window-size); only the
  // plain picture: under software emulation, with GPU compositing off,
  // Chromium was seen to start its GPU process for a clipped one, which
  // crashed there until Chromium gave up. A picture that cannot be taken is
  // said, and judges nothing.
  let picture = "";
  if (wantPicture) try {
    const shot = await s.send("Page.captureScreenshot", { format: "png" });
    fs.writeFileSync(path.join(out, "page.png"), Buffer.from(shot.data, "base64"));
  } catch (e) {
    picture = e.message;
  }
  console.log(`page: result ${seen.result || "none"}, dlog ${dlog || "none"}, box ${seen.box || "none"}` +
              (dump ? `, dump ${dump.split("\n").length - 1} lines` : ""));
  console.log(`page: bar ${watched.bar.join(" ")}`);
  console.log(`page: colours ${watched.colours.join(" ")}`);
  console.log(`page: status ${seen.status}`);
  for (const n of notes) console.log(`page: note ${n}`);
  console.log(`page: took ${took}`);
  if (picture) console.log(`page: no picture: ${picture}`);
  ws.close();
  process.exit(ended ? 0 : 1);
}

main().catch((e) => {
  console.log(`page: driver failed: ${e.message}`);
  process.exit(1);
});
