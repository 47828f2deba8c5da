/*
 * Converts between the shell's tightly packed RGBA rows and GdkPixbuf, whose rows may carry
 * padding, so both directions copy row by row. File loading decodes through gdk-pixbuf and then
 * takes the same path as any other pixbuf.
 */
#include "shell/gtk/image.hpp"

#include <cstring>

namespace quillbox::gtk_shell {

// The product is taken in std::size_t because 32-bit arithmetic would wrap: 65536 x 65536 would
// become 0 and match an empty buffer. A 2 x 3 image needs exactly 24 bytes.
bool usable(const shell::Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == std::size_t{image.width} * image.height * 4;
}

GObjectPtr<GdkPixbuf> pixbuf_from_image(const shell::Image& image) {
  if (!usable(image)) return nullptr;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(
      GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height)));
  if (!pixbuf) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const std::size_t row = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(pixels + std::size_t(stride) * y, image.rgba.data() + row * y, row);
  return pixbuf;
}

shell::Image image_from_pixbuf(GdkPixbuf* pixbuf) {
  // Both branches yield a reference this pointer owns: the extra ref keeps the caller's own intact
  // when it is released. FALSE means no colour is turned transparent, so the three zeros have no
  // effect.
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(pixbuf)
                                 ? GDK_PIXBUF(g_object_ref(pixbuf))
                                 : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  shell::Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const std::size_t row = std::size_t{image.width} * 4;
  image.rgba.resize(row * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + row * y, pixels + std::size_t(stride) * y, row);
  return image;
}

shell::Result<shell::Image> load_image(const std::filesystem::path& file) {
  GErrorPtr error;
  GObjectPtr<GdkPixbuf> loaded(gdk_pixbuf_new_from_file(file.c_str(), out(error)));
  if (!loaded) return std::unexpected(error_text(error, ("cannot read " + file.string()).c_str()));
  return image_from_pixbuf(loaded.get());
}

}  // namespace quillbox::gtk_shell
