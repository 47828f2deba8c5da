// The dialog extension's commands: message, ask, confirm, open and save, never blocking.
#include <nlohmann/json.hpp>

#include "shell/gtk/backend.hpp"

namespace quillbox::gtk_shell {

namespace {

struct Pending {
  Reply reply;
  std::function<void(GtkWidget*, gint, Reply&)> answer;
};

// Connects the dialog's answer to the page's promise and shows the dialog.
void await_response(GtkWidget* dialog, Reply reply,
                    std::function<void(GtkWidget*, gint, Reply&)> answer) {
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkWidget* self, gint response, gpointer data) noexcept {
        auto* pending = static_cast<Pending*>(data);
        guarded("dialog answer", [&] { pending->answer(self, response, pending->reply); });
        gtk_widget_destroy(self);
      }),
      new Pending{std::move(reply), std::move(answer)},
      +[](gpointer data, GClosure*) noexcept { delete static_cast<Pending*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
}

nlohmann::json chosen_files(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  nlohmann::json paths = nlohmann::json::array();
  for (GSList* item = files; item; item = item->next) {
    paths.push_back(static_cast<const char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  if (multiple) return paths;
  return paths.empty() ? nlohmann::json(nullptr) : paths.front();
}

}  // namespace

void ShellApp::run_dialog_command(ShellWindow* caller, const std::string& command,
                                  const nlohmann::json& args, Reply reply) {
  auto title = shell::optional_string_arg(args, "title");
  if (!title) return reply->reject(title.error());

  if (command == "dialog.message" || command == "dialog.ask" || command == "dialog.confirm") {
    auto message = shell::string_arg(args, "message");
    if (!message) return reply->reject(message.error());
    auto kind = shell::optional_string_arg(args, "kind");
    if (!kind) return reply->reject(kind.error());
    GtkMessageType type = command == "dialog.message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
    if (*kind == "warning") type = GTK_MESSAGE_WARNING;
    if (*kind == "error") type = GTK_MESSAGE_ERROR;
    const GtkButtonsType buttons = command == "dialog.message" ? GTK_BUTTONS_OK
                                   : command == "dialog.ask"   ? GTK_BUTTONS_YES_NO
                                                               : GTK_BUTTONS_OK_CANCEL;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               buttons, "%s", message->c_str());
    if (caller) caller->own_dialog(GTK_WINDOW(dialog));
    gtk_window_set_title(GTK_WINDOW(dialog), title->value_or("").c_str());
    const bool is_message = command == "dialog.message";
    await_response(dialog, std::move(reply), [is_message](GtkWidget*, gint response, Reply& r) {
      if (is_message) return r->resolve(nullptr);
      r->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    });
    return;
  }

  if (command == "dialog.open" || command == "dialog.save") {
    const bool save = command == "dialog.save";
    auto directory = shell::bool_arg(args, "directory", false);
    if (!directory) return reply->reject(directory.error());
    auto multiple = shell::bool_arg(args, "multiple", false);
    if (!multiple) return reply->reject(multiple.error());
    auto default_path = shell::optional_string_arg(args, "defaultPath");
    if (!default_path) return reply->reject(default_path.error());
    const GtkFileChooserAction action = save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title->value_or("").c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
        save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    if (caller) caller->own_dialog(GTK_WINDOW(dialog));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, !save && *multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (*default_path) {
      if (save) {
        gtk_file_chooser_set_current_name(chooser, default_path->value().c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, default_path->value().c_str());
      }
    }
    const bool many = !save && *multiple;
    await_response(dialog, std::move(reply), [many](GtkWidget* self, gint response, Reply& r) {
      if (response != GTK_RESPONSE_ACCEPT) return r->resolve(nullptr);
      r->resolve(chosen_files(GTK_FILE_CHOOSER(self), many));
    });
    return;
  }
  reply->reject("unknown command `" + command + "`");
}

}  // namespace quillbox::gtk_shell
