#include "tray.h"

namespace ostrel {
namespace {

constexpr const char* kItemId = "ostrel-item-id";
constexpr int kAcceleratorGap = 24;

MouseButton button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_MIDDLE:
      return MouseButton::middle;
    case GDK_BUTTON_SECONDARY:
      return MouseButton::right;
    default:
      return MouseButton::left;
  }
}

// GtkAccelLabel would write "Shift+Ctrl+Q"; the menu shows the shortcut the
// way the rest of the application names it.
GtkWidget* label_with_accelerator(const MenuItem& item) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kAcceleratorGap);
  GtkWidget* text = gtk_label_new(item.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
  GtkWidget* accelerator = gtk_label_new(item.accelerator.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(accelerator), "accelerator");
  gtk_box_pack_end(GTK_BOX(box), accelerator, FALSE, FALSE, 0);
  return box;
}

}  // namespace

// GtkStatusIcon is deprecated in GTK 3 yet is the one XEmbed tray client GTK
// offers; the whole file uses it on purpose.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TraySpec settings, GdkPixbuf* icon) {
  if (!icon) return std::unexpected("the application has no icon for the tray");
  std::unique_ptr<Tray> tray(new Tray(std::move(settings)));
  tray->menu_ = tray->build_menu();
  tray->icon_ = gtk_status_icon_new_from_pixbuf(icon);
  if (!tray->icon_) return std::unexpected("the tray icon cannot be made");
  gtk_status_icon_set_tooltip_text(tray->icon_, tray->spec_.tooltip.c_str());
  g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(on_button_press), tray.get());
  g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(on_button_release), tray.get());
  g_signal_connect(tray->icon_, "popup-menu", G_CALLBACK(on_popup), tray.get());
  return tray;
}

Tray::~Tray() {
  if (icon_) g_object_unref(icon_);
  if (menu_) gtk_widget_destroy(menu_);
}

void Tray::set_tooltip(std::string_view text) {
  gtk_status_icon_set_tooltip_text(icon_, std::string(text).c_str());
}

std::optional<bool> Tray::checked(std::string_view item_id) const {
  auto it = check_items_.find(item_id);
  if (it == check_items_.end()) return std::nullopt;
  return gtk_check_menu_item_get_active(it->second) != FALSE;
}

GtkWidget* Tray::build_item(const MenuItem& item) {
  GtkWidget* widget = nullptr;
  switch (item.kind) {
    case MenuItem::Kind::separator:
      return gtk_separator_menu_item_new();
    case MenuItem::Kind::check:
      widget = gtk_check_menu_item_new_with_label(item.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      check_items_.emplace(item.id, GTK_CHECK_MENU_ITEM(widget));
      break;
    case MenuItem::Kind::plain:
      if (item.accelerator.empty()) {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
      } else {
        widget = gtk_menu_item_new();
        gtk_container_add(GTK_CONTAINER(widget), label_with_accelerator(item));
      }
      break;
  }
  g_object_set_data_full(G_OBJECT(widget), kItemId, g_strdup(item.id.c_str()), g_free);
  // A check item flips its own mark in its class handler, which runs before
  // this one, so the handler sees the new mark.
  g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
  return widget;
}

GtkWidget* Tray::build_menu() {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : spec_.menu)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item));
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);
  return menu;
}

gboolean Tray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  if (event->button == GDK_BUTTON_SECONDARY || !tray->spec_.on_event) return FALSE;
  TrayEvent report;
  report.kind =
      event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::double_click : TrayEvent::Kind::click;
  report.button = button_of(event->button);
  tray->spec_.on_event(report);
  return FALSE;
}

gboolean Tray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  if (event->button == GDK_BUTTON_SECONDARY || !tray->spec_.on_event) return FALSE;
  TrayEvent report;
  report.button = button_of(event->button);
  report.released = true;
  tray->spec_.on_event(report);
  return FALSE;
}

void Tray::on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
  gtk_menu_popup_at_pointer(GTK_MENU(static_cast<Tray*>(self)->menu_), nullptr);
}

void Tray::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
  if (id && tray->spec_.on_menu) tray->spec_.on_menu(id);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace ostrel
