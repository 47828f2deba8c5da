// The commands pages may call: each named once, with who may call it and the extension it
// belongs to. The page-call router (shell/page_calls) enforces both.
#include <utility>

#include <nlohmann/json.hpp>

#include "policy/policy.hpp"
#include "policy/internal.hpp"
#include "core/text.hpp"
#include "shell/page_calls.hpp"
#include "shell/own_content.hpp"

namespace quillbox {

namespace {

using nlohmann::json;
using shell::Extension;
using shell::Grant;
using shell::Result;
using shell::Settle;

// A command that answers at once.
template <class F>
auto now(F body) {
  // Settles before returning, exactly once, with whatever body gives back. This lets plain
  // functions such as set_title share one signature with the dialogs, which settle later.
  return [body = std::move(body)](shell::Application& app, shell::Window* caller, const json& args,
                                  Settle settle) { settle(body(app, caller, args)); };
}

// Success carries no value, so the page receives JSON null; an error keeps its text.
Result<json> done(Result<> result) {
  if (!result) return std::unexpected(result.error());
  return json(nullptr);
}

// dialog.message, dialog.ask, dialog.confirm: {message, title?, kind?}.
void message_box(std::string_view command, bool chinese, shell::Application& app,
                 shell::Window* caller, const json& args, Settle settle) {
  // Arguments are checked before a dialog is built. Each failure settles with its error and
  // returns at once, so a call is never settled twice.
  auto message = shell::string_arg(args, "message");
  if (!message) return settle(std::unexpected(message.error()));
  auto title = shell::optional_string_arg(args, "title");
  if (!title) return settle(std::unexpected(title.error()));
  auto kind = shell::optional_string_arg(args, "kind");
  if (!kind) return settle(std::unexpected(kind.error()));

  const bool is_message = command == "message";
  shell::MessageDialog dialog;
  dialog.kind =
      is_message ? shell::MessageDialog::Kind::info : shell::MessageDialog::Kind::question;
  // These override the default only on an exact match: an absent or unknown kind leaves info for a
  // message and question for the other two.
  if (*kind == "warning") dialog.kind = shell::MessageDialog::Kind::warning;
  if (*kind == "error") dialog.kind = shell::MessageDialog::Kind::error;
  // value_or makes a temporary that lives only to the end of this statement, so the view from
  // utf8_prefix must be copied here and not kept. The limits count characters, not bytes.
  dialog.title = utf8_prefix(title->value_or(""), page_title_limit);
  dialog.message = utf8_prefix(*message, page_message_limit);
  // The buttons speak the application's language, as its own boxes do.
  dialog.ok_label = ui_text(chinese, command == "ask" ? "yes" : "ok");
  // Ask pairs yes with no, and confirm pairs ok with cancel. A message gets no cancel label, and
  // its reply is null whichever way the box is closed.
  if (command == "ask") dialog.cancel_label = ui_text(chinese, "no");
  if (command == "confirm") dialog.cancel_label = ui_text(chinese, "cancel");
  dialog.owner = caller;
  // The answer may come on another thread; a reply is safe to settle from any thread.
  app.show_message(std::move(dialog), [is_message, settle = std::move(settle)](bool ok) {
    settle(is_message ? json(nullptr) : json(ok));
  });
}

// dialog.open {title?, directory?, multiple?, defaultPath?}, dialog.save {title?, defaultPath?}.
void file_box(bool save, shell::Application& app, shell::Window* caller, const json& args,
              Settle settle) {
  // All four arguments are read for both commands, so a malformed `directory` or `multiple` fails
  // a save too, although saving ignores their values.
  auto title = shell::optional_string_arg(args, "title");
  if (!title) return settle(std::unexpected(title.error()));
  auto directory = shell::bool_arg(args, "directory", false);
  if (!directory) return settle(std::unexpected(directory.error()));
  auto multiple = shell::bool_arg(args, "multiple", false);
  if (!multiple) return settle(std::unexpected(multiple.error()));
  auto default_path = shell::optional_string_arg(args, "defaultPath");
  if (!default_path) return settle(std::unexpected(default_path.error()));

  shell::FileDialog dialog;
  // Save is tested first, so `directory` has no effect on it.
  dialog.mode = save         ? shell::FileDialog::Mode::save
                : *directory ? shell::FileDialog::Mode::open_folder
                             : shell::FileDialog::Mode::open_file;
  dialog.title = utf8_prefix(title->value_or(""), page_title_limit);
  dialog.multiple = !save && *multiple;
  if (*default_path)
    dialog.default_path = std::string(utf8_prefix(**default_path, page_path_limit));
  dialog.owner = caller;
  // Read before the dialog is moved away, because the callback needs it to choose the shape of the
  // reply.
  const bool many = dialog.multiple;
  app.choose_files(std::move(dialog), [many, settle = std::move(settle)](
                                          std::optional<std::vector<std::string>> paths) {
    // The page gets null when nothing was chosen, an array when several files were allowed, even
    // for a single path, and otherwise one string. With one choice "/a" that means ["/a"] or "/a".
    if (!paths) return settle(json(nullptr));
    if (many) return settle(json(*paths));
    settle(paths->empty() ? json(nullptr) : json(paths->front()));
  });
}

// shell.open {url}: web, mail and telephone addresses only, as one argument to the opener.
Result<json> open_address(shell::Application& app, shell::Window*, const json& args) {
  // No scheme is checked here: open_outside decides, and its refusal reaches the page as the
  // error.
  auto url = shell::string_arg(args, "url");
  if (!url) return std::unexpected(url.error());
  return done(open_outside(app, *url));
}

Result<json> restore_state(shell::Application& app, shell::WindowStates* store, const json& args) {
  auto label = shell::string_arg(args, "label");
  if (!label) return std::unexpected(label.error());
  // state_all is the fallback when the page names no flags, and the mask applied below drops bits
  // that are not part of it.
  auto flags = shell::flags_arg(args, "flags", shell::state_all);
  if (!flags) return std::unexpected(flags.error());
  // The label comes from the page, so it may name a window that does not exist; that is reported
  // as an error with the label in it.
  shell::Window* target = app.window(*label);
  if (!target) return std::unexpected("no window labelled `" + *label + "`");
  return done(restore_window(app, store, *target, *flags & shell::state_all));
}

// Takes no label, unlike restore_state, because a save covers every window. The store is null when
// savePosition is off, since assemble drops the service, and it is handed on as it is.
Result<json> save_state(shell::Application& app, shell::WindowStates* store, const json& args) {
  auto flags = shell::flags_arg(args, "flags", shell::state_all);
  if (!flags) return std::unexpected(flags.error());
  return done(save_every_window(app, store, *flags & shell::state_all));
}

}  // namespace

// Returns an owned string, because the prefix is only a view into the caller's text.
std::string title_from_page(std::string_view page_title) {
  return std::string(utf8_prefix(page_title, page_title_limit));
}

// The one command granted to any page, not just the application's own content. A call without a
// window is refused before its arguments are looked at.
shell::Result<nlohmann::json> set_title(shell::Application&, shell::Window* caller,
                                        const nlohmann::json& args) {
  if (caller == nullptr) {
    return std::unexpected("set_title: the calling webview is not a window's webview");
  }
  const auto title = args.is_object() ? args.find("title") : args.end();
  // The order of the tests matters: is_string may only be asked once the iterator is known to
  // point at an entry. Arguments that are no object, a missing title and a title of another type
  // all give the same error.
  if (!args.is_object() || title == args.end() || !title->is_string()) {
    return std::unexpected("set_title: invalid args: `title` must be a string");
  }
  print_line("set_title called from window " + caller->label());
  caller->set_title(utf8_prefix(title->get_ref<const std::string&>(), page_title_limit));
  return nlohmann::json(nullptr);
}

// Builds the table from small factories, each returning a handler with its fixed choices captured.
// The handlers hold copies of the service pointers, so they can outlive the `services` reference.
std::vector<shell::PageCommand> page_commands(const shell::Services& services, bool chinese) {
  // `which` is captured as a view, so it must outlive the command, as the string literals passed
  // below do.
  auto dialog = [chinese](std::string_view which) {
    return [which, chinese](shell::Application& app, shell::Window* caller, const json& args,
                            Settle settle) {
      message_box(which, chinese, app, caller, args, std::move(settle));
    };
  };
  auto files = [](bool save) {
    return [save](shell::Application& app, shell::Window* caller, const json& args, Settle settle) {
      file_box(save, app, caller, args, std::move(settle));
    };
  };
  // One body serves both enabling and disabling; `on` is fixed when the table is built, not taken
  // from the page.
  auto autostart = [service = services.autostart](bool on) {
    return now([on, service](shell::Application&, shell::Window*, const json&) {
      return done(service->set(on));
    });
  };
  // Adapts a function that also needs the store to the common handler signature. The captured copy
  // keeps the store alive for as long as the command exists.
  auto window_states = [store = services.window_states](auto command) {
    return now([store, command](shell::Application& app, shell::Window*, const json& args) {
      return command(app, store.get(), args);
    });
  };
  // Each row gives the name, who may call it, the extension it belongs to and the handler; nullopt
  // marks a command that belongs to no extension.
  return {
      {"set_title", Grant::any_page, std::nullopt, now(set_title)},
      {"dialog.message", Grant::app_content, Extension::dialogs, dialog("message")},
      {"dialog.ask", Grant::app_content, Extension::dialogs, dialog("ask")},
      {"dialog.confirm", Grant::app_content, Extension::dialogs, dialog("confirm")},
      {"dialog.open", Grant::app_content, Extension::dialogs, files(false)},
      {"dialog.save", Grant::app_content, Extension::dialogs, files(true)},
      // Opening addresses is the user's to ask for: a page may not open them by itself, and
      // one click opens one.
      {"shell.open", Grant::app_content, Extension::opener, now(open_address), true, true},
      {"autostart.enable", Grant::app_content, Extension::autostart, autostart(true)},
      {"autostart.disable", Grant::app_content, Extension::autostart, autostart(false)},
      {"autostart.is_enabled", Grant::app_content, Extension::autostart,
       now([service = services.autostart](shell::Application&, shell::Window*,
                                          const json&) -> Result<json> {
         auto enabled = service->enabled();
         if (!enabled) return std::unexpected(enabled.error());
         return json(*enabled);
       })},
      {"window_state.filename", Grant::app_content, Extension::window_state,
       now([](shell::Application&, shell::Window*, const json&) -> Result<json> {
         return json(std::string(shell::window_state_file_name));
       })},
      {"window_state.restore_state", Grant::app_content, Extension::window_state,
       window_states(restore_state)},
      {"window_state.save_window_state", Grant::app_content, Extension::window_state,
       window_states(save_state)},
      // A frameless window's drag region (the drag-region page script): only while the user
      // presses in it.
      {"window.start_dragging", Grant::app_content, std::nullopt,
       now([](shell::Application&, shell::Window* caller, const json&) -> Result<json> {
         // A call can come without a window, so the pointer is tested before use, here and in
         // window.toggle_maximize.
         if (caller == nullptr) return std::unexpected("the calling page has no window");
         return json(caller->begin_move());
       }),
       true},
      {"window.toggle_maximize", Grant::app_content, std::nullopt,
       now([](shell::Application&, shell::Window* caller, const json&) -> Result<json> {
         if (caller == nullptr) return std::unexpected("the calling page has no window");
         // Only `maximized` is filled in, as the opposite of the current placement: a maximised
         // window is restored, and a normal one is maximised.
         shell::PlacementChange change;
         change.maximized = !caller->placement().maximized;
         caller->apply_placement(change);
         return json(nullptr);
       }),
       true},
  };
}

}  // namespace quillbox
