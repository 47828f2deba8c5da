// What a page hands the host is bounded before a native window shows it or a parser reads it.
#include "shell/page_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/fake/fake_shell.hpp"
#include "shell/page_calls.hpp"

namespace quillbox::shell {
namespace {

using nlohmann::json;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// An alert's message and a prompt's proposed answer, as a backend's dialog gets them.
TEST(ScriptDialogTexts, AreCutAtACharacterBoundaryBeyondTheLimit) {
  const std::size_t limit = page_message_limit;
  struct Case {
    std::string name;
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Short", "Saved.", "Saved."},
      {"Empty", "", ""},
      {"AtTheLimit", repeated("é", limit), repeated("é", limit)},
      {"OneOver", repeated("é", limit + 1), repeated("é", limit)},
      {"FourByteCharacterAtTheCut", repeated("a", limit - 1) + "😀😀",
       repeated("a", limit - 1) + "😀"},
      // An alert of 16 MiB held the window for minutes.
      {"SixteenMiB", repeated("x", 16 << 20), repeated("x", limit)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell::FakeApplication app;
    app.page_script_dialog(c.text, c.text);
    ASSERT_EQ(app.script_dialogs.size(), 1u);
    EXPECT_TRUE(app.script_dialogs[0].message == c.shown);
    EXPECT_TRUE(app.script_dialogs[0].default_text == c.shown);
  }
}

// What a native window is given is cut in bytes, never inside a UTF-8 character.
TEST(NativeTexts, AreCutInBytesAtACharacterBoundary) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t max_bytes;
    std::string cut;
  };
  const std::vector<Case> cases = {
      {"Short", "Title", 8, "Title"},
      {"Empty", "", 8, ""},
      {"ExactlyTheLimit", "abcdefgh", 8, "abcdefgh"},
      {"AsciiOver", "abcdefghij", 8, "abcdefgh"},
      {"TwoByteCharacterAcrossTheCut", "abcdefg\u00e9", 8, "abcdefg"},
      {"FourByteCharacterAcrossTheCut", "abcde\U0001F600", 8, "abcde"},
      {"FourByteCharacterEndingAtTheCut", "abcd\U0001F600x", 8, "abcd\U0001F600"},
      {"NothingFits", "\U0001F600", 3, ""},
      {"TitleLimit", repeated("é", native_title_bytes), native_title_bytes,
       repeated("é", native_title_bytes / 2)},
      {"LabelLimitOddByte", "a" + repeated("é", native_label_bytes / 2), native_label_bytes,
       "a" + repeated("é", native_label_bytes / 2 - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(native_text(c.text, c.max_bytes) == c.cut);
  }
}

// A page's call over the limit is refused unread: nothing is parsed, nothing runs, and one line
// on standard error says why.
TEST(PageCallSize, AMessageOverTheLimitIsRefusedUnread) {
  // {"cmd":"run","args":{"pad":"..."}} of exactly `size` bytes.
  auto call_of_size = [](std::size_t size) {
    const std::string frame = R"({"cmd":"run","args":{"pad":""}})";
    std::string message = frame;
    message.insert(message.size() - 3, std::string(size - frame.size(), 'x'));
    return message;
  };
  struct Case {
    std::string name;
    std::string message;
    std::string settled;
    bool warned;
  };
  const std::string too_large = "the call is larger than 1048576 bytes";
  const std::vector<Case> cases = {
      {"AtTheLimit", call_of_size(page_call_limit), "ran", false},
      {"OneByteOver", call_of_size(page_call_limit + 1), too_large, true},
      {"ManyMiB", call_of_size(64 << 20), too_large, true},
      // Not even malformed: it is never read.
      {"UnreadableOver", std::string(page_call_limit + 1, '['), too_large, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.message.size() > page_call_limit, c.warned);
    fake_shell::FakeApplication app;
    const PageCalls calls({{"run", Grant::any_page, std::nullopt,
                            [](Application& app, Window*, const json&, Settle settle) {
                              static_cast<fake_shell::FakeApplication&>(app).record("run");
                              settle(json("ran"));
                            }}},
                          {}, PermissionSet{});
    std::vector<std::string> settled;
    testing::internal::CaptureStderr();
    calls.route(app, nullptr, "https://a.example/", c.message, [&](const Result<json>& result) {
      settled.push_back(result ? result->get<std::string>() : result.error());
    });
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(settled, std::vector<std::string>{c.settled});
    EXPECT_EQ(app.log, c.warned ? std::vector<std::string>{} : std::vector<std::string>{"run"});
    if (c.warned) {
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
      EXPECT_NE(errors.find(std::to_string(c.message.size()) + " bytes"), std::string::npos)
          << errors;
    } else {
      EXPECT_EQ(errors, "");
    }
  }
}

}  // namespace
}  // namespace quillbox::shell
