// The desktop's dialog for choosing where to save a file. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel {

// Runs GTK's native file chooser (the desktop portal's dialog where GTK uses
// it, its own dialog elsewhere) modal over `parent`, which may be null, and
// waits for the answer: the local path chosen, or nullopt when cancelled or
// when the choice is no local file. Its title and filter follow the ending of
// the suggested name: the CSV of the days, or a PNG picture.
std::optional<std::filesystem::path> run_save_dialog(GtkWindow* parent,
                                                     std::string_view suggested_name);

}  // namespace ostrel
