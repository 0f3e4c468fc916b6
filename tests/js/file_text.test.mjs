// Dropped files read from their bytes: UTF-16 by its byte order mark, the
// rest as UTF-8, as the back end reads opened files.

import assert from "node:assert/strict";
import { test } from "node:test";
import { file_text } from "../../ui/js/file_text.js";

// The text as UTF-16 code units, each written in the given byte order.
function utf16(text, little) {
  const bytes = [];
  for (let i = 0; i < text.length; ++i) {
    const unit = text.charCodeAt(i);
    bytes.push(...(little ? [unit & 0xff, unit >> 8] : [unit >> 8, unit & 0xff]));
  }
  return bytes;
}

const as_file = (bytes) => new Blob([new Uint8Array(bytes)]);

test("a dropped file reads as its text, whatever the encoding its mark names", async () => {
  const srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nCafé 🌱 مر\r\n";
  const cases = [
    ["UTF-16 little endian", [0xff, 0xfe, ...utf16(srt, true)], srt],
    ["UTF-16 big endian", [0xfe, 0xff, ...utf16(srt, false)], srt],
    ["UTF-8 with its mark", [0xef, 0xbb, 0xbf, ...new TextEncoder().encode(srt)], srt],
    ["UTF-8", [...new TextEncoder().encode(srt)], srt],
    ["a lone surrogate", [0xff, 0xfe, ...utf16("A\ud83d b", true)], "A\ufffd b"],
    ["invalid UTF-8", [0x61, 0xff], "a\ufffd"],
  ];
  for (const [name, bytes, text] of cases) assert.equal(await file_text(as_file(bytes)), text, name);
});
