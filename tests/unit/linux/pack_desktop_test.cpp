// The Linux side of the packaging tool: which identifiers may name files, the Debian fields, the
// desktop entry's text and the icons in the hicolor theme.
#include "pack/desktop.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace quillbox::pack {
namespace {

namespace fs = std::filesystem;

// Accepted identifiers are the prefix "marrowgatekit." plus one non-empty segment, in which
// non-ASCII letters are fine. A second dot, a slash or a space in that segment refuses it, so
// "marrowgatekit.a.b" fails although each part alone would pass.
TEST(PlainIdentifier, OnlyWhatTheRuntimeCanMakeFromAnAppId) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"marrowgatekit.MyApp2", true},
      {"marrowgatekit.app", true},
      {"marrowgatekit.日本", true},
      {"marrowgatekit.", false},
      {"", false},
      {"..", false},
      {"marrowgatekit.a/b", false},
      {"marrowgatekit.a/../../x", false},
      {"marrowgatekit...", false},
      {"marrowgatekit.a.b", false},
      {"marrowgatekit.a b", false},
      {"other.MyApp", false},
      {"MyApp", false},
  };
  for (const auto& [identifier, plain] : cases) {
    EXPECT_EQ(is_plain_identifier(identifier), plain) << identifier;
  }
}

TEST(DebianFields, PackageNamesAndVersionsFollowDebianRules) {
  // Capitals become small, and a run of characters Debian does not allow becomes one hyphen:
  // "My_App  2" turns its underscore and its two spaces into one hyphen each. Hyphens at the ends
  // go, while '+' and '.' stay. Where fewer than two characters are left, as with "A", there is no
  // name.
  const std::vector<std::pair<std::string, std::optional<std::string>>> names{
      {"Quillbox Example", "quillbox-example"},
      {"My_App  2", "my-app-2"},
      {"C++ Notes", "c++-notes"},
      {"  --Hi There--  ", "hi-there"},
      {"v1.2 Tool", "v1.2-tool"},
      {"日本", std::nullopt},
      {"A", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, expected] : names) {
    const auto derived = debian_package_name(name);
    EXPECT_EQ(derived ? std::optional(*derived) : std::nullopt, expected) << name;
    // The deriving and the checking function must agree, or a name made by the tool could be
    // refused by its own check.
    if (derived) {
      EXPECT_TRUE(is_debian_package_name(*derived)) << *derived;
    }
  }
  for (const char* bad : {"A-b", "-ab", "a", "a_b", "ab c"})
    EXPECT_FALSE(is_debian_package_name(bad)) << bad;

  // The part before a colon must be a number, so ":1" and "a:1.0" fail. The last hyphen starts the
  // revision: "1.0-r-2" is version "1.0-r" with revision "2", and "1.0-" fails for its empty one.
  const std::vector<std::pair<std::string, bool>> versions{
      {"1.0.0", true}, {"2.1-3", true}, {"1:2.0", true},  {"1.0~rc1", true},  {"1.0-r-2", true},
      {"0", true},     {"v1", false},   {"", false},      {"1.0-", false},    {"1_0", false},
      {":1", false},   {"1.0 ", false}, {"a:1.0", false}, {"1.0-2_3", false},
  };
  for (const auto& [version, valid] : versions) {
    EXPECT_EQ(is_debian_version(version), valid) << version;
  }
}

TEST(DesktopEntryText, CarriesTheWindowClassAndEscapesTheName) {
  // The name loses its outer spaces and its single backslash is doubled, as a backslash begins an
  // escape in desktop entries. The identifier serves as both the icon name and the window class.
  const auto text = desktop_entry_text({"marrowgatekit.Notes", " Notes \\ More ", "notes", true});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Notes \\\\ More\nExec=notes\n"
            "Icon=marrowgatekit.Notes\nTerminal=false\nCategories=Utility;\nStartupNotify=true\n"
            "StartupWMClass=marrowgatekit.Notes\n");

  // Without a name the identifier takes its place, and a false last field leaves the Icon line
  // out. The line breaks in the search text make it match the whole line.
  const auto nameless = desktop_entry_text({"marrowgatekit.Notes", "", "notes", false});
  ASSERT_TRUE(nameless);
  EXPECT_NE(nameless->find("\nName=marrowgatekit.Notes\n"), std::string::npos);
  EXPECT_EQ(nameless->find("Icon="), std::string::npos);

  // A line break in the name would let the rest of it stand as a line of its own in the entry, so
  // the text is refused.
  EXPECT_FALSE(desktop_entry_text({"marrowgatekit.Notes", "Two\nLines", "notes", false}));
}

TEST(IconSizes, TheThemesSizesUpToTheImage) {
  EXPECT_EQ(icon_sizes(128, 128), (std::vector<int>{16, 22, 24, 32, 48, 64, 128}));
  // The longer side decides: 600 x 300 reaches 512 although its height is only 300. A size equal
  // to that side still counts, as 48 does in the next case.
  EXPECT_EQ(icon_sizes(600, 300), (std::vector<int>{16, 22, 24, 32, 48, 64, 128, 256, 512}));
  EXPECT_EQ(icon_sizes(48, 20), (std::vector<int>{16, 22, 24, 32, 48}));
  // An image smaller than the smallest size still gets that one, so the list is not empty.
  EXPECT_EQ(icon_sizes(10, 10), (std::vector<int>{16}));
}

struct Pixel {
  int red, alpha;
};

// Rows may be padded, so the row is found by the stride and not by width times channels. Without
// an alpha channel there is no fourth byte to read, and the pixel counts as opaque.
Pixel pixel_at(GdkPixbuf* image, int x, int y) {
  const guchar* row = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
  const guchar* p = row + x * gdk_pixbuf_get_n_channels(image);
  return {p[0], gdk_pixbuf_get_has_alpha(image) ? p[3] : 255};
}

TEST(ThemeIcons, AWideImageIsCentredOnATransparentSquareOfEachSize) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array, and the path
  // is taken from it only afterwards.
  char folder_template[] = "/tmp/quillbox-icons-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const fs::path dir = folder_template;
  // 60 x 30, opaque red, without an alpha channel.
  GdkPixbuf* wide = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 60, 30);
  gdk_pixbuf_fill(wide, 0xff0000ff);
  ASSERT_TRUE(gdk_pixbuf_save(wide, (dir / "wide.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(wide);

  const auto written = write_theme_icons(dir / "wide.png", dir / "hicolor", "marrowgatekit.W");
  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(written->size(), 5u);  // 16 .. 48: none larger than the image's 60
  for (int size : {16, 22, 24, 32, 48}) {
    const fs::path file = dir / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                          "apps/marrowgatekit.W.png";
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    ASSERT_NE(icon, nullptr) << file;
    EXPECT_EQ(gdk_pixbuf_get_width(icon), size);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
    // Fitted into 48 x 48, the 60 x 30 image becomes 48 x 24 with 12 clear rows above and below.
    // The corner therefore shows the padding and the centre shows the image.
    EXPECT_EQ(pixel_at(icon, 0, 0).alpha, 0) << size;  // above the image: transparent
    EXPECT_EQ(pixel_at(icon, size / 2, size / 2).alpha, 255) << size;
    EXPECT_EQ(pixel_at(icon, size / 2, size / 2).red, 255) << size;
    g_object_unref(icon);
  }
  EXPECT_FALSE(write_theme_icons(dir / "missing.png", dir / "hicolor", "marrowgatekit.W"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillbox::pack
