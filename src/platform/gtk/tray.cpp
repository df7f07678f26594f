#include "tray.h"

#include <gdk/gdkx.h>

namespace ostrel {
namespace {

constexpr const char* kItemId = "ostrel-item-id";
constexpr int kAcceleratorGap = 24;

// Only the three buttons the tray handler knows are reported; the back and
// forward buttons (8 and 9) are not clicks of the icon.
std::optional<MouseButton> button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      return MouseButton::left;
    case GDK_BUTTON_MIDDLE:
      return MouseButton::middle;
    case GDK_BUTTON_SECONDARY:
      return MouseButton::right;
    default:
      return std::nullopt;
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

sni::Pixmap pixmap_of(GdkPixbuf* picture) {
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
  sni::Pixmap out{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  out.argb.reserve(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    const guchar* p = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < out.width; ++x, p += 4)
      out.argb.insert(out.argb.end(), {p[3], p[0], p[1], p[2]});
  }
  g_object_unref(rgba);
  return out;
}

// Every size the windows use, so that hosts pick the one nearest their panel.
std::vector<sni::Pixmap> pixmaps(GdkPixbuf* fallback) {
  std::vector<sni::Pixmap> out;
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* i = icons; i; i = i->next) out.push_back(pixmap_of(GDK_PIXBUF(i->data)));
  g_list_free(icons);
  if (out.empty()) out.push_back(pixmap_of(fallback));
  return out;
}

// The application's id is the name its installed icon has in the theme; a
// host is told the name only when the theme has it.
std::string theme_icon_name() {
  GApplication* app = g_application_get_default();
  const char* id = app ? g_application_get_application_id(app) : nullptr;
  return id && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id) ? id : "";
}

// The item of that id at any depth of the menu.
template <class Items>
auto find_item(Items& items, std::string_view id) -> decltype(&items.front()) {
  for (auto& item : items) {
    if (item.id == id) return &item;
    if (auto found = find_item(item.children, id)) return found;
  }
  return nullptr;
}

GDBusConnection* session_bus() {
  GApplication* app = g_application_get_default();
  return app ? g_application_get_dbus_connection(app) : nullptr;
}

}  // namespace

// GtkStatusIcon is deprecated in GTK 3 yet is the one XEmbed tray client GTK
// offers; the whole file uses it on purpose.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

Tray::Tray(TraySpec settings, GdkPixbuf* icon)
    : spec_(std::move(settings)),
      icon_(GDK_PIXBUF(g_object_ref(icon))),
      xembed_(GDK_IS_X11_DISPLAY(gdk_display_get_default())) {}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TraySpec settings, GdkPixbuf* icon) {
  if (!icon) return std::unexpected("the application has no icon for the tray");
  std::unique_ptr<Tray> tray(new Tray(std::move(settings), icon));
  tray->menu_ = tray->build_menu();
  if (GDBusConnection* bus = session_bus()) {
    tray->bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    tray->watcher_ = sni::Watcher::follow(bus, [raw = tray.get()](bool has_host) {
      has_host ? raw->show_status_notifier() : raw->show_status_icon();
    });
  }
  if (tray->watcher_ && tray->watcher_->has_host())
    tray->show_status_notifier();
  else
    tray->show_status_icon();
  // Off X11 there is no XEmbed tray: the item waits for a host to come.
  if (!tray->status_icon_ && !tray->item_ && tray->xembed_)
    return std::unexpected("the tray icon cannot be made");
  return tray;
}

Tray::~Tray() {
  if (fallback_) g_source_remove(fallback_);
  watcher_.reset();
  item_.reset();
  if (status_icon_) g_object_unref(status_icon_);
  if (menu_) gtk_widget_destroy(menu_);
  if (bus_) g_object_unref(bus_);
  g_object_unref(icon_);
}

void Tray::set_tooltip(std::string_view text) {
  // The summary is set every half minute and seldom changes; the same text
  // set again still costs the tray a round of X or D-Bus traffic.
  if (text == spec_.tooltip) return;
  spec_.tooltip = text;
  if (status_icon_) gtk_status_icon_set_tooltip_text(status_icon_, spec_.tooltip.c_str());
  if (item_) item_->set_tooltip(text);
}

std::optional<bool> Tray::checked(std::string_view item_id) const {
  const MenuItem* item = find_item(spec_.menu, item_id);
  if (item && item->kind == MenuItem::Kind::check) return item->checked;
  return std::nullopt;
}

void Tray::set_menu(std::vector<MenuItem> menu) {
  if (menu == spec_.menu) return;
  spec_.menu = std::move(menu);
  menu_stale_ = true;
  if (item_) item_->set_menu(spec_.menu);
}

GtkMenu* Tray::menu_to_show() {
  if (menu_stale_) {
    menu_stale_ = false;
    check_items_.clear();
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = build_menu();
  }
  return GTK_MENU(menu_);
}

// Whichever icon's menu the user chose from, the mark flips once, both
// menus show it, and only then does the handler read it.
void Tray::choose(std::string_view item_id) {
  const std::string id(item_id);  // the handler may outlive the menu that named it
  MenuItem* item = find_item(spec_.menu, id);
  if (item && item->kind == MenuItem::Kind::check) {
    item->checked = !item->checked;
    // A menu not yet built anew since its items changed may lack the item.
    if (const auto widget = check_items_.find(id); widget != check_items_.end()) {
      marking_ = true;
      gtk_check_menu_item_set_active(widget->second, item->checked);
      marking_ = false;
    }
    if (item_) item_->set_checked(id, item->checked);
  }
  if (spec_.on_menu) spec_.on_menu(id);
}

sni::ItemSpec Tray::item_spec() {
  return sni::ItemSpec{
      .id = spec_.id,
      .title = std::string(kProductName),
      .icon_name = theme_icon_name(),
      .icons = pixmaps(icon_),
      .tooltip = spec_.tooltip,
      .menu = spec_.menu,
      .on_event = spec_.on_event,
      .on_choice = [this](std::string_view id) { choose(id); },
      .on_context_menu =
          [this] {
            gtk_menu_popup(menu_to_show(), nullptr, nullptr, nullptr, nullptr, 0,
                           gtk_get_current_event_time());
          },
      // A watcher that refuses the item leaves the XEmbed icon; the switch
      // waits for the callback to return, since it ends the item.
      .on_registered =
          [this](bool shown) {
            if (shown || fallback_) return;
            fallback_ = g_idle_add(
                [](gpointer self) {
                  auto* tray = static_cast<Tray*>(self);
                  tray->fallback_ = 0;
                  if (tray->item_) tray->show_status_icon();
                  return G_SOURCE_REMOVE;
                },
                this);
          },
  };
}

// The XEmbed icon goes before the item is offered, so that no moment shows
// both: the X server has removed it by the time the item reaches the bus,
// which would otherwise overtake the requests waiting in Xlib's buffer.
void Tray::show_status_notifier() {
  if (item_ || !bus_) return;
  if (status_icon_) {
    gtk_status_icon_set_visible(status_icon_, FALSE);
    g_object_unref(status_icon_);
    status_icon_ = nullptr;
    gdk_display_sync(gdk_display_get_default());
  }
  auto item = sni::Item::create(bus_, item_spec());
  if (item)
    item_ = std::move(*item);
  else
    show_status_icon();
}

void Tray::show_status_icon() {
  item_.reset();
  if (status_icon_ || !xembed_) return;
  status_icon_ = gtk_status_icon_new_from_pixbuf(icon_);
  if (!status_icon_) return;
  gtk_status_icon_set_tooltip_text(status_icon_, spec_.tooltip.c_str());
  g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(on_popup), this);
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
  // Opening a submenu chooses nothing: its item gets no handler.
  if (!item.children.empty()) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_submenu(item.children));
    return widget;
  }
  g_object_set_data_full(G_OBJECT(widget), kItemId, g_strdup(item.id.c_str()), g_free);
  // A check item flips its own mark in its class handler, which runs before
  // this one; choose() then finds widget and model agreeing.
  g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
  return widget;
}

// A submenu is no child of its item, so showing the menu does not show it.
GtkWidget* Tray::build_submenu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item));
  gtk_widget_show_all(menu);
  return menu;
}

GtkWidget* Tray::build_menu() {
  GtkWidget* menu = build_submenu(spec_.menu);
  g_object_ref_sink(menu);
  return menu;
}

gboolean Tray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const auto button = button_of(event->button);
  if (!button || *button == MouseButton::right || !tray->spec_.on_event) return FALSE;
  TrayEvent report;
  report.kind =
      event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::double_click : TrayEvent::Kind::click;
  report.button = *button;
  tray->spec_.on_event(report);
  return FALSE;
}

gboolean Tray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const auto button = button_of(event->button);
  if (!button || *button == MouseButton::right || !tray->spec_.on_event) return FALSE;
  TrayEvent report;
  report.button = *button;
  report.released = true;
  tray->spec_.on_event(report);
  return FALSE;
}

void Tray::on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
  gtk_menu_popup_at_pointer(static_cast<Tray*>(self)->menu_to_show(), nullptr);
}

void Tray::on_item(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
  if (id && !tray->marking_) tray->choose(id);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace ostrel
