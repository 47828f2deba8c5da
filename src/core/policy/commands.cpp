/*
 * Carries out a page's request to retitle the window it runs in, answering JSON null on success
 * and an error text otherwise.
 */
#include <nlohmann/json.hpp>

#include "core/policy.hpp"

namespace quillbox {

shell::Result<nlohmann::json> set_title(shell::Application&, shell::Window* caller,
                                        const nlohmann::json& args) {
  if (caller == nullptr) {
    return std::unexpected("set_title: the calling webview is not a window's webview");
  }
  const auto title = args.is_object() ? args.find("title") : args.end();
  // The order of the tests matters: `title` is dereferenced only once it is known to point at a
  // member. {"title": 5} and an array are both refused.
  if (!args.is_object() || title == args.end() || !title->is_string()) {
    return std::unexpected("set_title: invalid args: `title` must be a string");
  }
  print_line("set_title called from window " + caller->label());
  caller->set_title(title->get_ref<const std::string&>());
  return nlohmann::json(nullptr);
}

}  // namespace quillbox
