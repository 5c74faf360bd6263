// The page shows the dialog's texts, exactly: each one the page's script
// holds (web/index.html, kTexts) against the constant the dialog takes it
// from (ui/dialog_controller.h, image/hex_file_location.h), so that a change
// on one side fails here instead of parting the two.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const fs = require("node:fs");
const path = require("node:path");

const root = path.resolve(__dirname, "../..");

// `inline constexpr wchar_t kName[] = L"...";` of a header, by name.
function wideConstants(file) {
  const text = fs.readFileSync(path.join(root, file), "utf8");
  const out = {};
  for (const m of text.matchAll(/inline constexpr wchar_t (k\w+)\[\] = L"((?:[^"\\]|\\.)*)";/g))
    out[m[1]] = JSON.parse(`"${m[2]}"`);
  return out;
}

function pageTexts() {
  const html = fs.readFileSync(path.join(root, "web/index.html"), "utf8");
  const m = html.match(/const kTexts = (\{[\s\S]*?\});/);
  assert.ok(m, "index.html holds kTexts");
  return Function(`"use strict"; return (${m[1]});`)();
}

test("the page's texts are the dialog's", () => {
  const dialog = { ...wideConstants("ui/dialog_controller.h"), ...wideConstants("image/hex_file_location.h") };
  const page = pageTexts();
  const pairs = {
    title: "kDialogTitle", fileNameLabel: "kFileNameLabel", startCaption: "kStartCaption",
    errorCaption: "kErrorCaption", noFindHexFile: "kNoFindHexFile", noFindHexFileBox: "kNoFindHexFileBox",
    hexToBinErrorBox: "kHexToBinErrorBox", notFoundBoxSuffix: "kNotFoundBoxSuffix",
    hexFileErrorBox: "kHexFileErrorBox",
  };
  assert.deepStrictEqual(Object.keys(page).sort(), Object.keys(pairs).sort());
  for (const [key, constant] of Object.entries(pairs)) {
    assert.ok(constant in dialog, `${constant} is in the dialog's headers`);
    assert.strictEqual(page[key], dialog[constant], key);
  }
});
