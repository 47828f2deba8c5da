#include "app/manifest/manifest.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace quillbox::app {
namespace {

TEST(Manifest, CarriesTheIdentity) {
  const auto context = application_context();
  EXPECT_EQ(context.product_name, "quillbox");
  EXPECT_EQ(context.version, "1.0.0");
  EXPECT_EQ(context.identifier, "com.marrowgate.webview");
  EXPECT_EQ(context.description, "Marrowgate Studio");
}

TEST(Manifest, DefaultIconIsAFull256SquareRgbaImage) {
  const auto context = application_context();
  ASSERT_NE(context.default_icon, nullptr);
  EXPECT_EQ(context.default_icon->width, 256u);
  EXPECT_EQ(context.default_icon->height, 256u);
  ASSERT_EQ(context.default_icon->rgba.size(), 262144u);
  // Transparent corners, opaque centre: a drawn shape, not an empty buffer.
  EXPECT_EQ(context.default_icon->rgba[3], 0);
  EXPECT_EQ(context.default_icon->rgba[(128 * 256 + 128) * 4 + 3], 255);
}

TEST(Manifest, EmbedsTheFivePlaceholderFilesWithTheirTypes) {
  const auto context = application_context();
  ASSERT_EQ(context.assets.size(), 5u);
  struct Expected {
    std::string path, type;
  };
  for (const auto& [path, type] :
       std::vector<Expected>{{"/index.html", "text/html"},
                             {"/main.js", "text/javascript"},
                             {"/styles.css", "text/css"},
                             {"/assets/javascript.svg", "image/svg+xml"},
                             {"/assets/quillbox.svg", "image/svg+xml"}}) {
    const auto asset = std::ranges::find(context.assets, path, &shell::Asset::path);
    ASSERT_NE(asset, context.assets.end()) << path;
    EXPECT_EQ(asset->mime_type, type);
    EXPECT_FALSE(asset->data.empty()) << path;
  }
  const auto index = std::ranges::find(context.assets, "/index.html", &shell::Asset::path);
  EXPECT_NE(index->data.find("src=\"/main.js\""), std::string_view::npos);
  EXPECT_NE(index->data.find("styles.css"), std::string_view::npos);
}

TEST(Manifest, GrantsOnlyTheListedCommandsToTheAppAndHttpsPages) {
  const auto set = permission_set();
  for (const char* command :
       {"autostart.enable", "autostart.disable", "autostart.is_enabled", "dialog.ask",
        "dialog.confirm", "dialog.message", "dialog.open", "dialog.save", "shell.open",
        "window_state.filename", "window_state.restore_state", "window_state.save_window_state"}) {
    EXPECT_TRUE(shell::command_permitted(set, command, "https://example.com/")) << command;
    EXPECT_TRUE(shell::command_permitted(set, command, "quillbox://localhost/index.html"))
        << command;
    EXPECT_FALSE(shell::command_permitted(set, command, "http://localhost:8080/")) << command;
  }
  for (const char* command :
       {"window.close", "event.emit", "global_shortcut.register", "set_title"})
    EXPECT_FALSE(shell::command_permitted(set, command, "https://example.com/")) << command;
  EXPECT_EQ(set.commands.size(), 12u);
}

}  // namespace
}  // namespace quillbox::app
