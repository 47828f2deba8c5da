// Everyday page behaviour: the texts of script dialogs, addresses the webview cannot show, and
// the page shown in place of one that could not load.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "policy/policy.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "shell/own_content.hpp"
#include "shell/page_calls.hpp"

namespace quillbox {

namespace {

// Schemes the webview loads itself: the web, local files, its own documents and the
// application's compiled-in pages.
constexpr std::array<std::string_view, 8> shown_schemes{"http", "https", "file",       "about",
                                                        "data", "blob",  "javascript", "quillbox"};

std::string_view http_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 421:
      return "Misdirected Request";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace

shell::ScriptDialogTexts script_dialog_texts(bool chinese) {
  return {ui_text(chinese, "tip"), ui_text(chinese, "ok"), ui_text(chinese, "cancel"),
          ui_text(chinese, "leave-page")};
}

namespace {

// What becomes of a navigation, and why, when it is refused.
struct Judgement {
  shell::NavigationAnswer answer;
  std::string refusal;
};

Judgement judge(const shell::Navigation& navigation) {
  const auto scheme = shell::url_scheme(navigation.url);
  // Not an absolute address: the engine resolves or rejects it itself.
  if (!scheme) return {shell::NavigationAnswer::show, {}};
  for (const auto shown : shown_schemes) {
    if (*scheme == shown) return {shell::NavigationAnswer::show, {}};
  }
  if (const auto refused = shell::opener_refusal(navigation.url))
    return {shell::NavigationAnswer::refuse, *refused};
  // A page may not start the desktop's programs on its own, only on the user's click.
  if (!navigation.user_gesture)
    return {shell::NavigationAnswer::refuse, "not asked for by a click"};
  // Another site's frame inside the page would reach the desktop through our window.
  if (navigation.frame == shell::NavigationFrame::inner)
    return {shell::NavigationAnswer::refuse, "asked for by a frame inside the page"};
  return {shell::NavigationAnswer::open_outside, {}};
}

}  // namespace

shell::NavigationAnswer navigation_answer(const shell::Navigation& navigation) {
  return judge(navigation).answer;
}

shell::Result<> open_outside(shell::Application& app, std::string_view url) {
  if (auto refused = shell::opener_refusal(url)) return std::unexpected(std::move(*refused));
  return app.open_address(url);
}

shell::NavigationAnswer handle_navigation(shell::Application& app, shell::Window& window,
                                          const shell::Navigation& navigation) {
  const auto [answer, refusal] = judge(navigation);
  if (answer == shell::NavigationAnswer::refuse) {
    warn("window " + window.label() + ": not opening " + navigation.url + ": " + refusal);
  } else if (answer == shell::NavigationAnswer::open_outside) {
    if (auto opened = open_outside(app, navigation.url); !opened)
      warn("window " + window.label() + ": " + opened.error());
  }
  return answer;
}

std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string load_failure_reason(const shell::LoadFailure& failure) {
  if (failure.http_status == 0) return failure.reason;
  const auto phrase = http_phrase(failure.http_status);
  if (phrase.empty()) return concat("HTTP ", failure.http_status);
  return concat("HTTP ", failure.http_status, " ", phrase);
}

std::string load_error_page(bool chinese, const shell::LoadFailure& failure) {
  const std::string address = html_escape(failure.url);
  const std::string reason = html_escape(load_failure_reason(failure));
  const std::string heading = chinese ? "无法打开" : "Cannot open";
  const std::string lang = chinese ? "zh" : "en";
  // Retry goes to the failed address again. The page stands in at that very address, so an
  // address with a fragment would only move to its anchor: the page's own address is changed
  // first, which makes the navigation a full load.
  static constexpr std::string_view retry_script =
      "function retry(a){if(a.indexOf('#')>=0){try{history.replaceState(null,'',"
      "location.pathname+'?quillbox-retry')}catch(e){}}location.replace(a)}";
  return "<!doctype html><html lang=\"" + lang + "\"><head><meta charset=\"utf-8\"><title>" +
         heading + " " + address + " (" + reason +
         ")</title><style>"
         "body{font-family:sans-serif;margin:0;padding:12vh 8vw;color:#222;background:#f6f6f6}"
         "h1{font-size:1.4em;font-weight:600}p{line-height:1.5}"
         "code{word-break:break-all;background:#e8e8e8;padding:.1em .3em;border-radius:3px}"
         "button{font-size:1em;padding:.4em 1.4em;margin-top:1em}"
         "</style><script>" +
         std::string(retry_script) + "</script></head><body><h1>" +
         (chinese ? "无法显示此页面" : "This page cannot be shown") + "</h1><p>" +
         (chinese ? "地址：" : "Address: ") + "<code id=\"address\">" + address + "</code></p><p>" +
         (chinese ? "原因：" : "Reason: ") + "<span id=\"reason\">" + reason +
         "</span></p><button id=\"retry\" data-address=\"" + address +
         "\" onclick=\"retry(this.dataset.address)\" autofocus>" + (chinese ? "重试" : "Retry") +
         "</button></body></html>";
}

bool is_local_server_page(std::uint16_t server_port, std::string_view url) {
  if (server_port == 0) return false;
  const std::string port = std::to_string(server_port);
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    if (url.starts_with("http://" + host + ":" + port + "/")) return true;
  }
  return false;
}

std::optional<std::string> unloadable_start_address(std::string_view address) {
  const auto scheme = shell::url_scheme(address);
  if (!scheme) return std::nullopt;
  if (*scheme != "http" && *scheme != "https")
    return concat("addresses of scheme `", *scheme, "` are not shown as pages");
  const std::string origin = shell::origin_of(address);
  if (!shell::readable_origin(origin)) return std::nullopt;
  const auto colon = origin.rfind(':');
  const std::string_view port = std::string_view(origin).substr(colon + 1);
  if (colon < scheme->size() + 3 || port.empty() ||
      !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // The fetch standard's bad ports: other services' ports, which a page could otherwise talk to.
  static constexpr std::array<unsigned, 83> bad_ports{
      0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,
      37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,
      110,  111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,
      427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,
      563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045,
      4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  const unsigned number = static_cast<unsigned>(std::stoul(std::string(port)));
  if (std::ranges::find(bad_ports, number) == bad_ports.end()) return std::nullopt;
  return concat("port ", number, " is one browsers never connect to");
}

bool replaceable_start_address(std::string_view address) {
  const auto scheme = shell::url_scheme(address);
  if (!scheme || (*scheme != "http" && *scheme != "https") ||
      !address.substr(scheme->size()).starts_with("://"))
    return false;
  if (!shell::readable_origin(shell::origin_of(address))) return false;
  return std::ranges::none_of(address, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
}

std::optional<std::string> handle_load_failure(const Settings& settings, std::uint16_t server_port,
                                               shell::Window& window,
                                               const shell::LoadFailure& failure) {
  // A remote site's error answers are its own pages; the local server's are bare.
  if (failure.http_status != 0 && !is_local_server_page(server_port, failure.url))
    return std::nullopt;
  warn("window " + window.label() + ": cannot load " + failure.url + ": " +
       load_failure_reason(failure));
  return load_error_page(settings.chinese, failure);
}

}  // namespace quillbox
