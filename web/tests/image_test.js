// The page's own conversion and signature check, run under Node over the
// same table of cases as the native converter's tests
// (tests/image/image_cases.h, printed as JSON by kb_image_cases_json), and
// Start's load of a whole file as the page does it.
//   node web/tests/image_test.js [BUILD]   BUILD: the page's build tree
//                                          (default build/web-tree), its
//                                          page in build/web/
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const root = path.resolve(__dirname, "../..");
const tree = path.resolve(process.argv[2] || path.join(root, "build/web-tree"));
const page = path.join(root, "build/web");
const cases = JSON.parse(
  execFileSync(process.execPath, [path.join(tree, "web/kb_image_cases_json.js")], { encoding: "utf8" }));
const kUntouched = 0xee;

// Node's fetch takes no file path: the page's glue is handed the .wasm.
const ready = require(path.join(page, "kbupdate.js"))({
  wasmBinary: fs.readFileSync(path.join(page, "kbupdate.wasm")),
});

function place(M, bytes) {
  const at = M._malloc(Math.max(bytes.length, 1));
  M.HEAPU8.set(bytes, at);
  return at;
}

function firstDifference(actual, expected) {
  for (let i = 0; i < expected.length; ++i)
    if (actual[i] !== expected[i])
      return `first difference at 0x${i.toString(16)}: ${actual[i]} instead of ${expected[i]}`;
  return null;
}

test("the table reached the page's tests", () => {
  assert.ok(cases.convert.length >= 20, `${cases.convert.length} conversion cases`);
  assert.ok(cases.signature.length >= 10, `${cases.signature.length} signature cases`);
});

test("conversion: the image holds exactly the stored bytes", async (t) => {
  const M = await ready;
  const size = M._kb_image_size();
  for (const c of cases.convert) {
    await t.test(c.name, () => {
      const file = place(M, c.file);
      const image = place(M, new Uint8Array(size).fill(kUntouched));
      try {
        assert.strictEqual(M._kb_hex_to_bin(file, c.file.length, image), 2, "status: read");
        const expected = new Uint8Array(size).fill(kUntouched);
        expected.fill(0, 0, c.imageEnd);
        for (const r of c.regions) expected.set(r.bytes, r.address);
        if (c.exchange) expected.fill(0, 0x37fb, 0x37fe);
        const actual = M.HEAPU8.slice(image, image + size);
        assert.strictEqual(firstDifference(actual, expected), null);
      } finally {
        M._free(file);
        M._free(image);
      }
    });
  }
});

test("signature: first offset or none", async (t) => {
  const M = await ready;
  const size = M._kb_image_size();
  for (const c of cases.signature) {
    await t.test(c.name, () => {
      const bytes = new Uint8Array(size);
      for (const p of c.placed) bytes.set(p.bytes, p.address);
      const image = place(M, bytes);
      try {
        assert.strictEqual(M._kb_signature_offset(image), c.offset);
      } finally {
        M._free(image);
      }
    });
  }
});

// Start's conversion as the page calls it: a fresh zero-filled image each
// time, then the signature; a file without it is refused (2) and no byte of
// the file loaded before it stays behind.
test("Start's load of a picked file", async () => {
  const M = await ready;
  const size = M._kb_image_size();
  const load = (bytes) => {
    const at = place(M, bytes);
    try {
      return M._kb_load(at, bytes.length);
    } finally {
      M._free(at);
    }
  };
  const demo = fs.readFileSync(path.join(root, "res/demo/firmware.hex"));
  assert.strictEqual(load(demo), 0, "the demo firmware loads");
  const image = M._kb_image();
  assert.ok(M._kb_signature_offset(image) >= 0);
  assert.strictEqual(M.HEAPU8[image], 0x02, "LJMP at the reset vector");

  const unsigned = cases.convert.find((c) => c.name === "DataLine");
  assert.strictEqual(load(unsigned.file), 2, "without the signature");
  const loaded = M.HEAPU8.slice(image, image + size);
  const expected = new Uint8Array(size);
  expected.set(unsigned.regions[0].bytes, unsigned.regions[0].address);
  assert.strictEqual(firstDifference(loaded, expected), null);
});
