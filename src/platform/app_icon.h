#pragma once
// The program's mark, drawn rather than shipped as a file: a play triangle
// with a short bar beside it and two long bars below, in the accent colour
// on a transparent ground. The window and the tray both use it.

#include <expected>
#include <filesystem>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tallowen {

// A new pixbuf `size` pixels square; the caller owns the reference.
[[nodiscard]] GdkPixbuf* draw_app_icon(int size);

// Writes the mark as `folder`/tallowen.png, for a tray host that reads icons
// from files; answers the file's path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_app_icon(const std::filesystem::path& folder);

}  // namespace tallowen
