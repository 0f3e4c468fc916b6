#pragma once
// The text of a file the user hands us, as UTF-8. Most files are UTF-8
// already; some Windows editors save UTF-16 with a byte order mark.

#include <string>
#include <string_view>

namespace tallowen {

// UTF-16, little or big endian as its leading byte order mark says (the mark
// is dropped), decoded to UTF-8; anything else read as UTF-8. What does not
// decode (a lone surrogate, an odd last byte, invalid UTF-8) becomes U+FFFD,
// as a browser decodes the same file.
[[nodiscard]] std::string decode_file_text(std::string_view bytes);

}  // namespace tallowen
