// Images between the shell's RGBA pixels and GdkPixbuf.
#pragma once

#include <filesystem>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/glib.hpp"
#include "shell/shell.hpp"

namespace quillbox::gtk_shell {

// Whether the image's pixel buffer matches its size (an unusable image means no icon).
bool usable(const shell::Image& image);
// A new pixbuf holding a copy of the pixels; nullptr for an unusable image.
GObjectPtr<GdkPixbuf> pixbuf_from_image(const shell::Image& image);
// The pixels of a pixbuf as RGBA; an opaque pixbuf gets an alpha channel.
shell::Image image_from_pixbuf(GdkPixbuf* pixbuf);
// Reads and decodes an image file (PNG) to RGBA.
shell::Result<shell::Image> load_image(const std::filesystem::path& file);

}  // namespace quillbox::gtk_shell
