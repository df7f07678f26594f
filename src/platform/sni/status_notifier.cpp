/*
 * Puts a tray icon on the session bus as an org.kde.StatusNotifierItem, with its menu exported by
 * DbusMenu at a second path. create exports the menu and the item object, then claims a bus name
 * for the item. Once the name is owned, on_name asks the watcher to register it, and the reply or
 * the loss of the name is reported through on_registered. Property reads go to property, which
 * builds each value from spec_. Host method calls become on_event and on_context_menu callbacks.
 * cancel_ ties the pending register call to the item's lifetime.
 */
#include "status_notifier.h"

#include <unistd.h>

#include "bus_object.h"

namespace ostrel::sni {
namespace {

constexpr const char* kInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// How long the watcher has to answer the registration before the item counts as refused.
constexpr int kRegisterTimeoutMs = 5000;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Activate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Scroll">
      <arg type="i" name="delta" direction="in"/>
      <arg type="s" name="orientation" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg type="s" name="status"/>
    </signal>
  </interface>
</node>)xml";

// Each item owns a name of its own, as the protocol asks; a process that
// makes a new item after a switch takes the next number.
std::string next_bus_name() {
  // In process 4242, the first item is named "...-4242-1" and the next "...-4242-2". The counter
  // lasts for the whole process and is touched only on the main thread.
  static unsigned made = 0;
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++made);
}

// Each picture becomes one (width, height, bytes) entry, with the bytes copied from argb as they
// stand.
GVariant* pixmaps(const std::vector<Pixmap>& icons) {
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
  for (const Pixmap& icon : icons)
    g_variant_builder_add(
        &all, "(ii@ay)", icon.width, icon.height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1));
  return g_variant_builder_end(&all);
}

GVariant* no_pixmaps() {
  // A typed empty pixmap list, for properties that have no picture.
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// A click the host forwards, as the tray handler knows clicks: the release.
TrayEvent release_of(MouseButton button) {
  return TrayEvent{.kind = TrayEvent::Kind::click, .button = button, .released = true};
}

}  // namespace

// The bus name is picked once, here, and then used for the name claim that leads to registration.
Item::Item(GDBusConnection* bus, ItemSpec settings)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      spec_(std::move(settings)),
      bus_name_(next_bus_name()) {}

std::expected<std::unique_ptr<Item>, std::string> Item::create(GDBusConnection* bus,
                                                               ItemSpec settings) {
  std::unique_ptr<Item> item(new Item(bus, std::move(settings)));
  // The lambda reaches spec_.on_choice through the raw item pointer at click time. The item owns
  // the menu and destroys it in its own destructor, so the item is alive whenever the menu can
  // call the lambda.
  auto menu = DbusMenu::export_on(bus, kMenuPath, item->spec_.menu, [raw = item.get()](auto id) {
    if (raw->spec_.on_choice) raw->spec_.on_choice(id);
  });
  if (!menu) return std::unexpected(menu.error());
  item->menu_ = std::move(*menu);

  // Menu and item are both on the bus before the name is claimed, because owning the name starts
  // the registration, after which hosts read the Menu path and the properties.
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  auto id = export_object(bus, kItemPath, kIntrospection, kInterface, vtable, item.get());
  if (!id) return std::unexpected(id.error());
  item->registration_ = *id;
  // With DO_NOT_QUEUE, a name already in use reports on_name_lost instead of waiting in line. Any
  // early return above drops the unique_ptr, and the destructor skips whichever ids are still 0.
  item->name_owner_ = g_bus_own_name_on_connection(bus, item->bus_name_.c_str(),
                                                   G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name,
                                                   on_name_lost, item.get(), nullptr);
  return item;
}

Item::~Item() {
  // Cancelling first makes a register call still in flight finish with G_IO_ERROR_CANCELLED, which
  // on_register_reply checks before touching the freed item.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  // Releasing the name is how a watcher learns that the item is gone; GIO
  // waits for the bus to confirm it, so the XEmbed icon made next comes later.
  if (name_owner_) g_bus_unown_name(name_owner_);
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  // The menu unregisters its own object here, before the item drops its bus reference.
  menu_.reset();
  g_object_unref(bus_);
}

void Item::set_tooltip(std::string_view text) {
  // An unchanged text sends nothing. NewToolTip carries no value, so hosts read the ToolTip
  // property again, and property builds it from spec_.
  if (spec_.tooltip == text) return;
  spec_.tooltip = text;
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kInterface, "NewToolTip", nullptr,
                                nullptr);
}

void Item::set_checked(std::string_view id, bool checked) {
  menu_->set_checked(id, checked);
}

void Item::set_menu(std::vector<MenuItem> menu) {
  menu_->set_items(std::move(menu));
}

void Item::registered(bool shown) {
  if (spec_.on_registered) spec_.on_registered(shown);
}

void Item::on_name(GDBusConnection* bus, const char* name, gpointer self) {
  auto* item = static_cast<Item*>(self);
  // GIO calls this once the name is owned, and the item registers under that name. NO_AUTO_START
  // keeps the call from launching a watcher, so with none running the call fails and the reply
  // reports false.
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", name), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, item->cancel_,
                         on_register_reply, item);
}

void Item::on_name_lost(GDBusConnection*, const char*, gpointer self) {
  // Also reached when the name could never be owned at all.
  static_cast<Item*>(self)->registered(false);
}

void Item::on_register_reply(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  // A null reply covers a refused registration, a missing watcher and a timeout alike; each of
  // them reports false.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // A cancelled call belongs to an item that no longer exists.
  const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (reply) g_variant_unref(reply);
  if (!gone) static_cast<Item*>(self)->registered(reply != nullptr);
}

GVariant* Item::property(const char* name) const {
  // The string tests run in order, so IconPixmap is matched before the Pixmap suffix rule below,
  // which then catches OverlayIconPixmap and AttentionIconPixmap.
  if (g_str_equal(name, "Category")) return g_variant_new_string("ApplicationStatus");
  if (g_str_equal(name, "Id")) return g_variant_new_string(spec_.id.c_str());
  if (g_str_equal(name, "Title")) return g_variant_new_string(spec_.title.c_str());
  if (g_str_equal(name, "Status")) return g_variant_new_string("Active");
  if (g_str_equal(name, "WindowId")) return g_variant_new_int32(0);
  if (g_str_equal(name, "IconName")) return g_variant_new_string(spec_.icon_name.c_str());
  if (g_str_equal(name, "IconPixmap")) return pixmaps(spec_.icons);
  if (g_str_equal(name, "ToolTip"))
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), spec_.tooltip.c_str(), "");
  if (g_str_equal(name, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
  if (g_str_equal(name, "Menu")) return g_variant_new_object_path(kMenuPath);
  if (g_str_has_suffix(name, "Pixmap")) return no_pixmaps();
  // The remaining names, the attention and overlay icons, the theme path.
  return g_variant_new_string("");
}

void Item::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                   GVariant*, GDBusMethodInvocation* call, gpointer self) {
  auto* item = static_cast<Item*>(self);
  // Every method, Scroll included, is answered at once, before any callback runs. Coordinates and
  // scroll data are ignored.
  g_dbus_method_invocation_return_value(call, nullptr);
  if (g_str_equal(method, "Activate")) {
    // Activate is passed on as a left-button release and SecondaryActivate as a middle-button one.
    if (item->spec_.on_event) item->spec_.on_event(release_of(MouseButton::left));
  } else if (g_str_equal(method, "SecondaryActivate")) {
    if (item->spec_.on_event) item->spec_.on_event(release_of(MouseButton::middle));
  } else if (g_str_equal(method, "ContextMenu")) {
    if (item->spec_.on_context_menu) item->spec_.on_context_menu();
  }
}

GVariant* Item::on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                       GError**, gpointer self) {
  // Every property comes from property, which has no error path; unknown names get an empty
  // string.
  return static_cast<Item*>(self)->property(name);
}

}  // namespace ostrel::sni
