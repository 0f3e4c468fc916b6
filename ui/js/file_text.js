// The text of a file the user drops. Most files are UTF-8; some Windows
// editors save UTF-16 with a byte order mark, which Blob.text() would read as
// UTF-8 and turn into noise. The back end reads opened files the same way.

// The encoding that the file's first bytes name, UTF-8 when they name none.
function encoding_of(bytes) {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return "utf-16le";
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return "utf-16be";
  return "utf-8";
}

// The file's text, its byte order mark dropped; what does not decode (a lone
// surrogate, invalid UTF-8) becomes U+FFFD.
export async function file_text(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return new TextDecoder(encoding_of(bytes)).decode(bytes);
}
