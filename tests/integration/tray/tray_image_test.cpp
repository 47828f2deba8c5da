/*
 * Checks the conversions between RGBA images and the pixel forms a GTK tray icon needs. Small
 * images with hand-picked bytes go through the shell helpers, and the results are compared byte
 * for byte or size for size. The pixbuf tests run in both directions, so row stride and a missing
 * alpha channel are covered as well as the plain copy. The tests share no state beyond the fill
 * helper.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shell/gtk/image.hpp"
#include "shell/gtk/tray_detail.hpp"

namespace {

using quillbox::shell::Image;
namespace detail = quillbox::gtk_shell::tray_detail;
namespace gtk_shell = quillbox::gtk_shell;

// Appends the pixel once per position, so the buffer holds width * height * pixel.size() bytes.
// Pass four bytes to get a buffer that fits the size.
Image filled(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixel) {
  Image image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) {
    image.rgba.insert(image.rgba.end(), pixel.begin(), pixel.end());
  }
  return image;
}

TEST(TrayImage, ArgbInNetworkOrderKeepsPixelOrder) {
  const Image image{2, 1, {0x01, 0x02, 0x03, 0x04, 0xa1, 0xa2, 0xa3, 0xa4}};
  EXPECT_EQ(detail::argb32_network_order(image),
            (std::vector<std::uint8_t>{0x04, 0x01, 0x02, 0x03, 0xa4, 0xa1, 0xa2, 0xa3}));
}

TEST(TrayImage, UsableOnlyWhenThePixelsMatchTheSize) {
  struct Case {
    Image image;
    bool usable;
  };
  // A 2x2 image needs 2 * 2 * 4 = 16 bytes, so 15 and 17 miss by one on either side. The 0x4 image
  // has the zero bytes its size implies and is still refused.
  const std::vector<Case> cases = {
      {filled(3, 2, {1, 2, 3, 4}), true},
      {Image{0, 0, {}}, false},
      {Image{2, 2, std::vector<std::uint8_t>(15)}, false},
      {Image{2, 2, std::vector<std::uint8_t>(17)}, false},
      {Image{0, 4, std::vector<std::uint8_t>(0)}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gtk_shell::usable(c.image), c.usable)
        << c.image.width << "x" << c.image.height << " " << c.image.rgba.size() << " bytes";
  }
}

TEST(TrayImage, SizesAreTheImageThenSmallerRenderingsKeepingTheAspect) {
  struct Case {
    std::uint32_t width, height;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  };
  // The longer side sets each step: 256x128 at 48 becomes 48x24. Steps not smaller than the image
  // are left out, so 48x48 appears once and 1x1 has no smaller rendering.
  const std::vector<Case> cases = {
      {16, 16, {{16, 16}}},
      {48, 48, {{48, 48}, {32, 32}, {24, 24}, {16, 16}}},
      {256, 128, {{256, 128}, {64, 32}, {48, 24}, {32, 16}, {24, 12}, {16, 8}}},
      {1, 1, {{1, 1}}},
  };
  for (const Case& c : cases) {
    const Image image = filled(c.width, c.height, {9, 8, 7, 255});
    const std::vector<Image> sizes = detail::icon_sizes(image);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const Image& size : sizes) {
      got.emplace_back(size.width, size.height);
      // A uniform image stays uniform at every size, with rows copied without padding.
      EXPECT_EQ(size, filled(size.width, size.height, {9, 8, 7, 255}));
    }
    EXPECT_EQ(got, c.sizes) << c.width << "x" << c.height;
    EXPECT_EQ(sizes.front(), image);
  }
}

TEST(TrayImage, PixbufRowsCarryTheImageRows) {
  // 3 pixels wide: GdkPixbuf pads rows of 12 bytes to its own stride on some builds.
  Image image{3, 2, {}};
  // Each byte equals its index in the 24-byte buffer, so byte x of row y must read y * 12 + x.
  for (std::uint8_t i = 0; i < 24; ++i) image.rgba.push_back(i);
  const auto pixbuf = gtk_shell::pixbuf_from_image(image);
  ASSERT_NE(pixbuf, nullptr);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 12; ++x) EXPECT_EQ(pixels[y * stride + x], y * 12 + x);
  }
  // And back: the same pixels, whatever the stride.
  EXPECT_EQ(gtk_shell::image_from_pixbuf(pixbuf.get()), image);
}

TEST(TrayImage, OpaquePixbufGainsAnOpaqueAlphaChannel) {
  gtk_shell::GObjectPtr<GdkPixbuf> rgb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1));
  // The fill colour is 0xRRGGBBAA, and its alpha is ignored here because the pixbuf has no alpha
  // channel. The expected 0xff therefore has to come from the conversion.
  gdk_pixbuf_fill(rgb.get(), 0x10203000);
  EXPECT_EQ(gtk_shell::image_from_pixbuf(rgb.get()), (Image{1, 1, {0x10, 0x20, 0x30, 0xff}}));
}

}  // namespace
