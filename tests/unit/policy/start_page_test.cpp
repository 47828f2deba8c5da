// The start page: which address the configuration gives, and how the main window is sent there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "policy/internal.hpp"
#include "policy/policy.hpp"

namespace quillbox {
namespace {

using testing_support::TempDir;
using testing_support::captured_errors_after;
using testing_support::with_dir;

// One row: the configuration, the files that exist, and either the page or part of the error. The
// row uses the error text when expected is empty.
struct StartPageCase {
  Settings settings;  // target_url, create_server, use_local_folder
  std::uint16_t port;
  std::vector<std::string> files;     // created under the executable's directory
  std::optional<StartPage> expected;  // "{dir}" in the address: the executable's directory
  std::string error;                  // expected part of the error when `expected` is empty
};

TEST(StartPageTable, ChoosesRemoteServerOrLocalFile) {
  using How = StartPage::How;
  const std::vector<StartPageCase> cases = {
      {Settings{.target_url = "https://a.example/x?y=1", .create_server = true},
       8080,
       {},
       StartPage{How::replace_location, "https://a.example/x?y=1"},
       ""},
      {Settings{.target_url = "http://a.example/"},
       0,
       {},
       StartPage{How::replace_location, "http://a.example/"},
       ""},
      {Settings{.target_url = "httpish"}, 0, {}, StartPage{How::replace_location, "httpish"}, ""},
      {Settings{.target_url = "HTTP://A.EXAMPLE/", .create_server = true},
       4000,
       {},
       StartPage{How::replace_location, "http://127.0.0.1:4000/HTTP://A.EXAMPLE/"},
       ""},
      {Settings{.target_url = "index.html", .create_server = true},
       65535,
       {},
       StartPage{How::replace_location, "http://127.0.0.1:65535/index.html"},
       ""},
      {Settings{.target_url = "index.html"},
       0,
       {"resources/www/index.html"},
       StartPage{How::navigate, "file://{url_dir}/resources/www/index.html"},
       ""},
      {Settings{.target_url = "index.html", .use_local_folder = true},
       0,
       {"MarrowRoot/index.html"},
       StartPage{How::navigate, "file://{url_dir}/MarrowRoot/index.html"},
       ""},
      {Settings{.target_url = "sub/../my page#1.html"},
       0,
       {"resources/www/sub/x", "resources/www/my page#1.html"},
       StartPage{How::navigate, "file://{url_dir}/resources/www/my%20page%231.html"},
       ""},
      {Settings{.target_url = "页.html"},
       0,
       {"resources/www/页.html"},
       StartPage{How::navigate, "file://{url_dir}/resources/www/%E9%A1%B5.html"},
       ""},
      {Settings{.target_url = "index.html", .use_local_folder = true},
       0,
       {"resources/www/index.html"},
       std::nullopt,
       "MarrowRoot{/}index.html"},
      {Settings{.target_url = "HTTP://A.EXAMPLE/"}, 0, {}, std::nullopt, "HTTP:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.target_url + " server=" + std::to_string(c.settings.create_server) +
                 " local=" + std::to_string(c.settings.use_local_folder));
    TempDir dir;
    // Written before start_page is called, because a local page has to exist to be accepted.
    for (const auto& file : c.files) dir.write(file);
    auto page = start_page(c.settings, c.port, dir.path());
    if (c.expected) {
      ASSERT_TRUE(page.has_value()) << page.error();
      // A copy, since the table is constant and the directory in the address is filled in per
      // case.
      StartPage expected = *c.expected;
      expected.address = with_dir({expected.address}, dir.path()).front();
      EXPECT_EQ(*page, expected);
    } else {
      // Fatal, because error() may be read just when there is no value.
      ASSERT_FALSE(page.has_value());
      EXPECT_NE(page.error().find(with_dir({c.error}, dir.path()).front()), std::string::npos)
          << page.error();
      EXPECT_NE(page.error().find("cannot be opened"), std::string::npos) << page.error();
    }
  }
}

TEST(JsStringLiteral, EscapesWhatCouldEndTheString) {
  // The separators U+2028 and U+2029 are escaped like line breaks, while other UTF-8 text and
  // markup pass unchanged. The invalid byte FF becomes the replacement character U+FFFD, written
  // EF BF BD. The literals with hex escapes are split because a following b or c would be read as
  // another hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://a.example/", R"("https://a.example/")"},
      {R"(x"y\z)", R"("x\"y\\z")"},
      {"a\nb\r\t", R"("a\nb\r\t")"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       R"("a\u2028b\u2029c")"},
      {"</script><!--", R"("</script><!--")"},
      {"é", "\"é\""},
      {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(detail::js_string_literal(text), literal);
}

TEST(OpenStartPage, RemoteAddressIsWrittenAsAnEscapedLiteral) {
  fake_shell::FakeApplication app;
  app.add_window("main");
  // The quote in the query would end the script's string early and let alert(1) run as code if it
  // were not escaped. The last three bytes are U+2028.
  const Settings settings{.target_url = "https://a.example/?q=\");alert(1);//\xE2\x80\xA8"};
  // The directory does not exist, which is no hindrance: a remote address needs no local file.
  ASSERT_TRUE(detail::open_start_page(*app.window("main"), settings, 0, "/nowhere"));
  EXPECT_EQ(app.fake_window("main")->scripts,
            std::vector<std::string>{
                R"(window.location.replace("https://a.example/?q=\");alert(1);//\u2028");)"});
}

// A web start page the engine would drop without a word (a bad port, a scheme it shows no page
// of) once left the window blank and standard error silent; one a page's script cannot take
// (location.replace throws) did too. The first gets the error page, the second goes to the
// engine, which reports its own failure.
TEST(OpenStartPage, AnAddressTheEngineWouldDropShowsWhyAtOnce) {
  // The three ways out, told apart by what the fake window records: a location.replace script, a
  // plain navigation that sets its url without a script, or a script that writes the error page.
  enum class Goes { replaced, navigated, error_page };
  struct Case {
    std::string target;
    bool create_server;
    Goes goes;
    std::string reason;  // of the error page and the line
  };
  // Position decides for a space: in the path it still goes through location.replace, in the host
  // it goes to the engine. A blocked port is found in a bracketed IPv6 address as well, and httpx
  // gets past the http prefix but is turned down as a scheme. Rows with the server on are joined
  // to port 4000 first, so their target may be a bare file name.
  const std::vector<Case> cases = {
      {"https://a.example/x?y=1", false, Goes::replaced, ""},
      {"http://a.example:8080/", false, Goes::replaced, ""},
      {"http://[::1]:8080/a b", false, Goes::replaced, ""},
      {"index.html", true, Goes::replaced, ""},
      {"my page.html?q=é", true, Goes::replaced, ""},
      {"http://127.0.0.1:6000/", false, Goes::error_page,
       "port 6000 is one browsers never connect to"},
      {"https://a.example:25/", false, Goes::error_page, "port 25 is one browsers never connect to"},
      {"http://[::1]:10080/", false, Goes::error_page,
       "port 10080 is one browsers never connect to"},
      {"httpx://a.example/", false, Goes::error_page,
       "addresses of scheme `httpx` are not shown as pages"},
      {"http://exa mple.com/", false, Goes::navigated, ""},
      {"http://[::1/", false, Goes::navigated, ""},
      {"http://", false, Goes::navigated, ""},
      {"httpish", false, Goes::navigated, ""},
      {"http://a.example/\nx", false, Goes::navigated, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fake_shell::FakeApplication app;
    app.add_window("main");
    const Settings settings{.target_url = c.target, .create_server = c.create_server};
    // Builds the address the same way as the start page table expects it, with the port passed to
    // open_start_page below.
    const std::string address =
        c.create_server ? "http://127.0.0.1:4000/" + c.target : c.target;
    std::string errors;
    // A failed ASSERT_TRUE leaves the lambda and not the test, so the checks below still run for
    // that case.
    errors = captured_errors_after(
        [&] { ASSERT_TRUE(detail::open_start_page(*app.window("main"), settings, 4000, "/")); });
    const auto* main = app.fake_window("main");
    switch (c.goes) {
      case Goes::replaced:
        EXPECT_EQ(main->scripts, std::vector<std::string>{"window.location.replace(" +
                                                          detail::js_string_literal(address) +
                                                          ");"});
        // Nothing may be reported here, as the address is handed on and not judged to have failed.
        EXPECT_EQ(errors, "");
        break;
      case Goes::navigated:
        // The absence of a script is the point: location.replace would throw on such an address,
        // and the window would stay blank.
        EXPECT_TRUE(main->scripts.empty());
        EXPECT_EQ(main->url, address);
        EXPECT_EQ(errors, "");
        break;
      case Goes::error_page: {
        // Built from the same address and reason as expected of the code, so the check covers the
        // whole page text and not just the reason.
        const std::string page =
            load_error_page(false, shell::LoadFailure{address, c.reason, 0});
        // The page is written into the current document by script, as an escaped literal, so no
        // further address has to be loaded to show it.
        EXPECT_EQ(main->scripts,
                  std::vector<std::string>{"document.open();document.write(" +
                                           detail::js_string_literal(page) +
                                           ");document.close();"});
        // The whole of standard error is compared, so the failure is reported once, in one line
        // that names the window, the address and the reason.
        EXPECT_EQ(errors, "quillbox: window main: cannot load " + address + ": " + c.reason + "\n");
        break;
      }
    }
  }
}

}  // namespace
}  // namespace quillbox
