/*
 * Draws the program's mark with cairo on a 128-unit square scaled to the requested pixel size and
 * copies it into a pixbuf. write_app_icon draws it at 128 pixels, encodes that pixbuf as PNG in
 * memory and writes it atomically into the given folder, turning each failure into a message
 * string.
 */
#include "platform/app_icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include "core/files.h"
#include "platform/gobject_ptr.h"

namespace tallowen {
namespace {

// The page's accent colour, #b5468c.
constexpr double ACCENT[] = {0xb5 / 255.0, 0x46 / 255.0, 0x8c / 255.0};

// Adds a closed pill-shaped sub-path without painting it, so several bars can be filled at once.
// With x=78, y=34, width=34, height=16: r=8, the arcs centre on (104,42) and (86,42), and the bar
// spans x 78–112 and y 34–50.
void rounded_bar(cairo_t* cr, double x, double y, double width, double height) {
    double r = height / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - r, y + r, r, -G_PI / 2, G_PI / 2);
    cairo_arc(cr, x + r, y + r, r, G_PI / 2, 3 * G_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

GdkPixbuf* draw_app_icon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    // From here on, coordinates are in 128 units whatever the size. At size 32, one unit is a
    // quarter pixel.
    cairo_scale(cr, size / 128.0, size / 128.0);
    cairo_set_source_rgb(cr, ACCENT[0], ACCENT[1], ACCENT[2]);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 8);

    // Play triangle, then the short bar beside it.
    cairo_move_to(cr, 18, 16);
    cairo_line_to(cr, 66, 42);
    cairo_line_to(cr, 18, 68);
    cairo_close_path(cr);
    // Filling and then stroking with an 8-unit round join rounds the triangle's corners and widens
    // it by 4 units on each side.
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
    rounded_bar(cr, 78, 34, 34, 16);
    // Two long bars below.
    rounded_bar(cr, 14, 84, 100, 16);
    rounded_bar(cr, 14, 106, 72, 16);
    // The stroke above cleared the path, so this single fill paints the three bars and nothing
    // else.
    cairo_fill(cr);

    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

std::expected<std::filesystem::path, std::string> write_app_icon(const std::filesystem::path& folder) {
    if (auto made = create_folders(folder, 0700); !made) return std::unexpected(made.error().message());
    GObjectPtr<GdkPixbuf> pixbuf{draw_app_icon(128)};
    if (!pixbuf) return std::unexpected(std::string("the icon could not be drawn"));
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* raw = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, "png", &raw, nullptr)) {
        GErrorPtr error(raw);
        return std::unexpected(std::string(error ? error->message : "the icon could not be encoded"));
    }
    // From here on, every return frees the PNG buffer.
    GCharPtr bytes(buffer);
    std::filesystem::path file = folder / "tallowen.png";
    if (auto written = write_file_atomic(file, std::string_view(bytes.get(), length), 0600); !written)
        return std::unexpected(written.error().message());
    return file;
}

}  // namespace tallowen
