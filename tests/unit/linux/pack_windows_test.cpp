// The Windows packages made on Linux: how outside text reaches the installer's script, the
// shortcut's file name, the .ico, and what the uninstaller removes.
#include "pack/text_template.hpp"
#include "pack/windows_package.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quillbox::pack {
namespace {

namespace fs = std::filesystem;

// In an NSIS string a dollar starts variables, constants and escapes, so each one in the text
// becomes a reference to the string quillbox_dollar. Quotes, line breaks and tabs become NSIS
// escapes, other control characters are dropped, and a backslash stays as it is because it escapes
// nothing without a dollar before it.
TEST(NsisQuoted, NoTextCanEndTheStringOrNameAVariable) {
  // The closing parenthesis of the reference also parts the dollar from what follows: a text
  // ending in a dollar and a backslash cannot turn the closing quote into an escaped one. Raw
  // strings with the delimiter x are needed where the expected text itself contains a parenthesis
  // followed by a quote.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"My App", R"("My App")"},
      {"$INSTDIR", R"("$(quillbox_dollar)INSTDIR")"},
      {"${NSISDIR} $(^Name)", R"x("$(quillbox_dollar){NSISDIR} $(quillbox_dollar)(^Name)")x"},
      {"ends with $\\", R"x("ends with $(quillbox_dollar)\")x"},
      {"$\\n $%HOME%", R"x("$(quillbox_dollar)\n $(quillbox_dollar)%HOME%")x"},
      {R"(say "hi")", R"("say $\"hi$\"")"},
      {"a\nb\r\tc", R"("a$\nb$\r$\tc")"},
      {"back\\slash'`", R"("back\slash'`")"},
      {std::string("bell\a end", 9), R"("bell end")"},
      {"日本語", R"("日本語")"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(nsis_quoted(text), quoted) << text;
}

TEST(ShortcutName, AFileNameWindowsAccepts) {
  // Each forbidden character becomes an underscore, and outer spaces and trailing dots go. Device
  // names are reserved in any case and even with an extension, hence "_lpt1.app". A title with
  // nothing left, such as "...", falls back to the identifier.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Quillbox Example", "Quillbox Example"},
      {R"(a<b>c:d"e/f\g|h?i*j)", "a_b_c_d_e_f_g_h_i_j"},
      {"Notes...  ", "Notes"},
      {"  Padded", "Padded"},
      {"CON", "_CON"},
      {"lpt1.app", "_lpt1.app"},
      {"...", "marrowgatekit.X"},
      {"", "marrowgatekit.X"},
      {"日本", "日本"},
  };
  for (const auto& [title, name] : cases) {
    EXPECT_EQ(shortcut_name(title, "marrowgatekit.X"), name) << title;
  }
}

TEST(WindowsIconSizes, WindowsSizesUpToTheImage) {
  // The longer side sets the limit here too, but the list has no 128: an image 128 wide stops at
  // 64, and the next step is 256.
  EXPECT_EQ(windows_icon_sizes(512, 512), (std::vector<int>{16, 24, 32, 48, 64, 256}));
  EXPECT_EQ(windows_icon_sizes(128, 40), (std::vector<int>{16, 24, 32, 48, 64}));
  EXPECT_EQ(windows_icon_sizes(8, 8), (std::vector<int>{16}));
}

// Reads an unsigned little-endian number of up to four bytes, starting from its highest byte: 00
// 01 gives 1, then 1 << 8 | 0 = 256. The cast keeps bytes from 0x80 up from being sign-extended
// over the rest. The caller makes sure that the bytes exist.
std::uint32_t little(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(data[at + i]);
  return value;
}

TEST(WindowsIcon, EachEntryIsAPngOfItsDeclaredSize) {
  char folder_template[] = "/tmp/quillbox-ico-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const fs::path dir = folder_template;
  // A longer side of 300 is above 256, so all six sizes are due, and the uneven sides show whether
  // the result is made square.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 300, 200);
  gdk_pixbuf_fill(image, 0x00ff00ff);
  ASSERT_TRUE(gdk_pixbuf_save(image, (dir / "icon.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(image);

  const auto ico = windows_icon(dir / "icon.png");
  ASSERT_TRUE(ico) << ico.error();
  ASSERT_GE(ico->size(), 6u);
  EXPECT_EQ(little(*ico, 0, 2), 0u);
  EXPECT_EQ(little(*ico, 2, 2), 1u);  // an icon, not a cursor
  const std::vector<int> sizes{16, 24, 32, 48, 64, 256};
  // The count has to be right before the loop, which reads one directory entry for each expected
  // size.
  ASSERT_EQ(little(*ico, 4, 2), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The directory follows the 6-byte header in entries of 16 bytes, so the sixth entry begins at
    // 6 + 16 * 5 = 86.
    const std::size_t entry = 6 + 16 * i;
    const auto side = static_cast<unsigned char>((*ico)[entry]);
    EXPECT_EQ(side == 0 ? 256 : side, sizes[i]);  // 0 stands for 256
    EXPECT_EQ(little(*ico, entry + 6, 2), 32u);
    const std::uint32_t length = little(*ico, entry + 8, 4);
    const std::uint32_t offset = little(*ico, entry + 12, 4);
    // The sum is made in std::size_t, since two large 32-bit values could wrap around and pass the
    // check.
    ASSERT_LE(std::size_t{offset} + length, ico->size());
    // Naming the type makes the loader accept PNG data only, so an entry stored as a bitmap would
    // fail here.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(ico->data() + offset), length, nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    // The loader owns this image, so releasing the loader below is enough. It is asked for after
    // the close, which ends the decoding.
    GdkPixbuf* png = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(png), sizes[i]);
    EXPECT_EQ(gdk_pixbuf_get_height(png), sizes[i]);  // the wide image on a square
    g_object_unref(loader);
  }
  EXPECT_FALSE(windows_icon(dir / "missing.png"));
  fs::remove_all(dir);
}

// Line breaks are dropped, and one at the very end adds no empty line. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(InstallerScript, TheUninstallerRemovesItsOwnFilesOneByOneAndFoldersDeepestFirst) {
  // The folders are given parents first, the opposite of the order in which the uninstaller has to
  // remove them.
  const InstallerContents contents{
      .files = {"quillbox.exe", "resources/www/a b.html", "resources/www/$x.html"},
      .folders = {"resources", "resources/www", "resources/www/img"},
      .icon = {},
      .bytes = 2048,
  };
  const auto lines = lines_of(installer_script({"marrowgatekit.X", "X", "1.0", true}, contents));
  // Gives the index of the first line that matches in full, indentation included, or the number of
  // lines if there is none.
  auto at = [&](const std::string& line) { return std::ranges::find(lines, line) - lines.begin(); };
  const auto uninstall = at("Section Uninstall");
  ASSERT_LT(uninstall, std::ssize(lines));
  // $INSTDIR is meant as a variable, while the dollar of the file's own name is doubled to stand
  // for itself. The slashes of the listed path have become backslashes.
  EXPECT_GT(at(R"(  Delete "$INSTDIR\resources\www\$$x.html")"), uninstall);
  EXPECT_GT(at(R"(  Delete "$INSTDIR\resources\www\a b.html")"), uninstall);
  // RMDir without /r removes only an empty folder, so img has to go before www, and www before
  // resources.
  const auto img = at(R"(  RMDir "$INSTDIR\resources\www\img")");
  const auto www = at(R"(  RMDir "$INSTDIR\resources\www")");
  const auto resources = at(R"(  RMDir "$INSTDIR\resources")");
  EXPECT_LT(img, www);
  EXPECT_LT(www, resources);
  // With img before www and www before resources, this one bound shows that all three lines were
  // found.
  EXPECT_LT(resources, std::ssize(lines));
  // Never a whole folder of the install: its data folders only, and only when asked.
  for (const std::string& line : lines) {
    if (line.find("RMDir /r") != std::string::npos) {
      EXPECT_TRUE(line.find("$LOCALAPPDATA\\marrowgatekit.X") != std::string::npos ||
                  line.find("$APPDATA\\marrowgatekit.X") != std::string::npos)
          << line;
    }
  }
  // EstimatedSize counts in units of 1024 bytes, so the 2048 bytes of the contents give 2.
  EXPECT_NE(
      std::ranges::find(
          lines,
          R"(  WriteRegDWORD HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall\marrowgatekit.X" "EstimatedSize" 2)"),
      lines.end());
}

TEST(InstallerScript, SpeaksTheApplicationsLanguage) {
  // The last field chooses the language, true for English and false for Simplified Chinese. It has
  // to reach both the language file and the messages.
  const std::string english = installer_script({"marrowgatekit.X", "X", "", true}, {});
  const std::string chinese = installer_script({"marrowgatekit.X", "X", "", false}, {});
  EXPECT_NE(english.find(R"(Language files\English.nlf")"), std::string::npos);
  EXPECT_NE(english.find("X needs the Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_NE(chinese.find(R"(Language files\SimpChinese.nlf")"), std::string::npos);
  EXPECT_NE(chinese.find("X 需要 Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_EQ(english.find("DisplayVersion"), std::string::npos);  // no version: none shown
}

TEST(FillTemplate, FieldsNotesAndLinesOfTheirOwn) {
  const TemplateField fields[] = {{"name", "X"}, {"lines", "a\nb\n"}, {"none", ""}};
  struct Case {
    std::string_view text;
    std::string_view filled;
  };
  // A field alone on its line takes the line break with it if its value is empty or brings its
  // own, so "a\nb\n" leaves no blank line behind. Two fields on a line do not count as alone. A
  // note disappears with its line, including a field inside it, and single braces or a stray }}
  // pass through, as NSIS text needs.
  const Case cases[] = {
      {.text = "Name {{name}} and {{name}}\n", .filled = "Name X and X\n"},
      {.text = "{{! a note of the template {{name}} }}\nkept\n", .filled = "kept\n"},
      {.text = "before\n{{lines}}\nafter\n", .filled = "before\na\nb\nafter\n"},
      {.text = "before\n{{none}}\nafter\n", .filled = "before\nafter\n"},
      // Among other text a field keeps its line, even when it is empty.
      {.text = "  {{none}}\n", .filled = "  \n"},
      {.text = "{{name}}{{name}}\n", .filled = "XX\n"},
      {.text = "no break at the end {{name}}", .filled = "no break at the end X"},
      {.text = "$$ ${If} $(x) { } }}\n", .filled = "$$ ${If} $(x) { } }}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_template(c.text, fields), c.filled) << c.text;
  // An unknown or unclosed field throws, so a mistake in a template cannot end up in a generated
  // script.
  EXPECT_THROW(fill_template("{{missing}}\n", fields), std::invalid_argument);
  EXPECT_THROW(fill_template("a {{name\n", fields), std::invalid_argument);
}

}  // namespace
}  // namespace quillbox::pack
