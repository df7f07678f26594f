#include "save_dialog.h"

#include <array>
#include <string>

namespace ostrel {
namespace {

// What the dialog says and offers, by the ending of the suggested name.
struct Kind {
  std::string_view ending;
  const char* title;
  const char* accept;
  const char* filter_name;
  const char* filter_pattern;
};
constexpr std::array kKinds{
    Kind{".csv", "Export your days", "_Export", "CSV files", "*.csv"},
    Kind{".png", "Save as picture", "_Save", "PNG images", "*.png"},
};
constexpr const char* kCancel = "_Cancel";

const Kind& kind_of(std::string_view name) {
  for (const Kind& kind : kKinds)
    if (name.ends_with(kind.ending)) return kind;
  return kKinds.front();
}

// Documents when the desktop names such a folder; otherwise GTK would start
// in the working directory, which for a program started at login is home
// at best.
const char* starting_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

}  // namespace

std::optional<std::filesystem::path> run_save_dialog(GtkWindow* parent,
                                                     std::string_view suggested_name) {
  const Kind& kind = kind_of(suggested_name);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      kind.title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, kind.accept, kCancel);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, starting_folder());
  gtk_file_chooser_set_current_name(chooser, std::string(suggested_name).c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, kind.filter_name);
  gtk_file_filter_add_pattern(filter, kind.filter_pattern);
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference

  // Its own main loop keeps serving the pages, and the calls other threads
  // make into the shell, while the user chooses.
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree gchar* file = gtk_file_chooser_get_filename(chooser);
    if (file) chosen = file;
  }
  g_object_unref(native);
  return chosen;
}

}  // namespace ostrel
