// Message boxes and file choosers, never blocking: the answer comes through a callback.
#include <algorithm>
#include <utility>

#include "shell/gtk/backend.hpp"
#include "shell/page_texts.hpp"

namespace quillbox::gtk_shell {

namespace {

// Calls `answer` with the dialog's response once, then destroys the dialog.
template <class Answer>
void on_response(GtkWidget* dialog, Answer answer) {
  // The callback moves to the heap and belongs to the signal connection: GLib runs the deleter
  // when the connection goes away, so it is freed after an answer and also when the dialog is
  // destroyed without one.
  auto* held = new Answer(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkWidget* self, gint response, gpointer data) noexcept {
        // The answer runs while the dialog's widgets still exist, so it can read an entry or the
        // chosen files. Destroying comes after the guarded call, so an answer that throws still
        // takes the dialog off the screen.
        guarded("dialog answer", [&] { (*static_cast<Answer*>(data))(self, response); });
        gtk_widget_destroy(self);
      }),
      held, +[](gpointer data, GClosure*) noexcept { delete static_cast<Answer*>(data); },
      G_CONNECT_DEFAULT);
}

// Building a string_view from a null pointer is undefined, so null has to be turned into empty
// text here.
std::string_view text_or_empty(const char* text) {
  return text ? text : "";
}

// The chooser hands over both the list and its strings: each name is copied and then freed with
// g_free, and g_slist_free releases only the list cells. A null list gives an empty vector.
std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  std::vector<std::string> paths;
  for (GSList* item = files; item; item = item->next) {
    paths.emplace_back(static_cast<const char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  return paths;
}

// A message box with the icon its type names: GTK 3 draws none by itself for the type, and a
// box without one reads as plain text. The image call is deprecated in GTK 3 only as advice
// for new designs; it is the way to give the box its icon.
GtkWidget* message_box(GtkMessageType type, const std::string& text) {
  // The text goes in through "%s", so a percent sign in it is shown as it stands and not read as a
  // format. The box starts without buttons because the callers add them with their own labels.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  const char* icon = type == GTK_MESSAGE_QUESTION  ? "dialog-question"
                     : type == GTK_MESSAGE_WARNING ? "dialog-warning"
                     : type == GTK_MESSAGE_ERROR   ? "dialog-error"
                                                   : "dialog-information";
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  // GTK 3 widgets start hidden, so the image is made visible here and does not depend on how the
  // box is shown later.
  gtk_widget_show(image);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return box;
}

}  // namespace

void ShellApp::show_message(shell::MessageDialog dialog, std::function<void(bool ok)> on_answer) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.kind == shell::MessageDialog::Kind::question) type = GTK_MESSAGE_QUESTION;
  if (dialog.kind == shell::MessageDialog::Kind::warning) type = GTK_MESSAGE_WARNING;
  if (dialog.kind == shell::MessageDialog::Kind::error) type = GTK_MESSAGE_ERROR;
  GtkWidget* box =
      message_box(type, shell::native_text(dialog.message, shell::native_label_bytes));
  ShellWindow* owner = dialog.owner ? find(*dialog.owner) : nullptr;
  if (owner) owner->own_dialog(GTK_WINDOW(box));
  gtk_window_set_title(GTK_WINDOW(box),
                       shell::native_text(dialog.title, shell::native_title_bytes).c_str());
  // Without a cancel label the box has only the OK button, but Escape or closing the box still
  // ends it with a response other than OK.
  if (dialog.cancel_label)
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // Only the OK button counts as true; the cancel button, Escape and the close button all arrive
  // as false.
  on_response(box, [on_answer = std::move(on_answer)](GtkWidget*, gint response) {
    if (on_answer) on_answer(response == GTK_RESPONSE_OK);
  });
  // A box with an owner is handed to that window, which may hold it back until it is itself shown;
  // a box without one appears at once.
  if (owner) return owner->show_dialog(box);
  gtk_widget_show_all(box);
}

// Returns true once the dialog is taken over, while the page is still waiting. The answer is given
// later through the signal handlers connected below.
bool ShellApp::script_dialog(ShellWindow& owner, WebKitScriptDialog* script) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  // The question about leaving a page is left to WebKit, before anything is created or referenced.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return false;
  const auto& texts = core_.builder().script_dialogs;
  GtkWidget* box = message_box(
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      shell::script_dialog_text(text_or_empty(webkit_script_dialog_get_message(script))));
  owner.own_dialog(GTK_WINDOW(box));
  if (GdkPixbuf* icon = gtk_window_get_icon(owner.gtk_window()))
    gtk_window_set_icon(GTK_WINDOW(box), icon);
  gtk_window_set_title(GTK_WINDOW(box), texts.title.c_str());
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
    gtk_dialog_add_button(GTK_DIALOG(box), texts.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(box), texts.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_window_set_focus(GTK_WINDOW(box), ok);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry),
                       shell::script_dialog_text(
                           text_or_empty(webkit_script_dialog_prompt_get_default_text(script)))
                           .c_str());
    // Enter in the text field then triggers the default button, so it answers like a click on OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
    // For a prompt the focus moves from the OK button to the field, so the user can type straight
    // away.
    gtk_window_set_focus(GTK_WINDOW(box), entry);
  }

  // The page waits until the dialog is closed; a dialog destroyed unanswered (its window
  // went away) cancels. Escape and the close button answer GTK_RESPONSE_DELETE_EVENT.
  struct Pending {
    // Our own reference to the page's dialog, null once closed. An answered dialog reaches close()
    // twice, first from the response and then from the box's "destroy" signal; the null makes the
    // second call do nothing.
    WebKitScriptDialog* script;
    GtkWidget* entry;
    void close() {
      if (!script) return;
      webkit_script_dialog_close(script);
      webkit_script_dialog_unref(std::exchange(script, nullptr));
    }
  };
  // The extra reference keeps the page's dialog alive after this function returns. The "destroy"
  // connection owns the Pending object, and the response handler only borrows it, which works
  // because both are connected to the same box.
  auto* pending = new Pending{webkit_script_dialog_ref(script), entry};
  g_signal_connect_data(
      box, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept { static_cast<Pending*>(data)->close(); }),
      pending, +[](gpointer data, GClosure*) noexcept { delete static_cast<Pending*>(data); },
      G_CONNECT_DEFAULT);
  on_response(box, [pending](GtkWidget*, gint response) {
    const bool ok = response == GTK_RESPONSE_OK;
    const auto kind = webkit_script_dialog_get_dialog_type(pending->script);
    // The result has to be stored before close(), which lets the page go on with whatever is set
    // by then. An alert has no result, and a prompt that is not confirmed gets no text, so the
    // page reads null.
    if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(pending->script, ok);
    if (kind == WEBKIT_SCRIPT_DIALOG_PROMPT && ok)
      webkit_script_dialog_prompt_set_text(pending->script,
                                           gtk_entry_get_text(GTK_ENTRY(pending->entry)));
    pending->close();
  });
  owner.show_dialog(box);
  return true;
}

void ShellApp::choose_files(
    shell::FileDialog dialog,
    std::function<void(std::optional<std::vector<std::string>>)> on_answer) {
  using Mode = shell::FileDialog::Mode;
  const bool save = dialog.mode == Mode::save;
  const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : dialog.mode == Mode::open_folder
                                          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The button list ends with the final nullptr. Choosing a folder also uses the "_Open" label,
  // and only GTK_RESPONSE_ACCEPT counts as a choice further down.
  GtkWidget* chooser_widget = gtk_file_chooser_dialog_new(
      shell::native_text(dialog.title, shell::native_title_bytes).c_str(), nullptr, action,
      "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  ShellWindow* owner = dialog.owner ? find(*dialog.owner) : nullptr;
  if (owner) owner->own_dialog(GTK_WINDOW(chooser_widget));
  auto* chooser = GTK_FILE_CHOOSER(chooser_widget);
  gtk_file_chooser_set_select_multiple(chooser, dialog.multiple);
  // This matters only when saving: GTK asks about an existing file itself, and the accept response
  // comes only after the user agrees.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (dialog.default_path) {
    // The default path is used in two ways: when saving it fills the name field as suggested text,
    // otherwise it is the folder the chooser starts in.
    if (save) {
      gtk_file_chooser_set_current_name(chooser, dialog.default_path->c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, dialog.default_path->c_str());
    }
  }
  on_response(chooser_widget, [on_answer = std::move(on_answer)](GtkWidget* self, gint response) {
    if (!on_answer) return;
    // Cancelling gives nullopt, which the caller can tell apart from an accepted list of paths.
    if (response != GTK_RESPONSE_ACCEPT) return on_answer(std::nullopt);
    on_answer(chosen_files(GTK_FILE_CHOOSER(self)));
  });
  if (owner) return owner->show_dialog(chooser_widget);
  gtk_widget_show_all(chooser_widget);
}

}  // namespace quillbox::gtk_shell
