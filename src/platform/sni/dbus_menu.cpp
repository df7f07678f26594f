/*
 * Serves a tray menu over D-Bus under the com.canonical.dbusmenu interface, straight from a tree
 * of MenuItem values. number_entries flattens the tree into entries_, whose index is the id that
 * hosts use, and layout, properties and click all look items up through that index. Incoming
 * method calls arrive at on_call, which answers from the current tree. set_checked and set_items
 * change the tree and then emit the signal that makes hosts fetch again. entries_ points into
 * items_, so every change to items_ must be followed by number_entries before any call is served.
 */
#include "dbus_menu.h"

#include <algorithm>

#include "bus_object.h"

namespace ostrel::sni {
namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
// Reported through the Version property that on_get serves.
constexpr guint32 kProtocolVersion = 3;
// Only this event id chooses an item; click accepts any other event id and ignores it.
constexpr const char* kClicked = "clicked";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// In dbusmenu labels an underscore marks a mnemonic; ours carry none.
std::string label_text(std::string_view text) {
  // Doubling each underscore keeps it literal: "Save_as" goes out as "Save__as", so the host shows
  // the underscore instead of treating the next letter as a mnemonic.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// "Ctrl+Shift+Q" as dbusmenu's key list, ["Control", "Shift", "Q"].
GVariant* shortcut(std::string_view accelerator) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  // Splits on each '+'. For "Ctrl+Q" the first pass yields "Ctrl", renamed to "Control"; the
  // second yields "Q" and finds no '+', so the remainder becomes empty and the loop ends.
  while (!accelerator.empty()) {
    const size_t plus = accelerator.find('+');
    std::string key(accelerator.substr(0, plus));
    if (key == "Ctrl") key = "Control";
    g_variant_builder_add(&keys, "s", key.c_str());
    accelerator = plus == std::string_view::npos ? "" : accelerator.substr(plus + 1);
  }
  // dbusmenu takes a list of key combinations, and an accelerator gives exactly one, so the outer
  // array holds a single inner list.
  GVariantBuilder combos;
  g_variant_builder_init(&combos, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&combos, g_variant_builder_end(&keys));
  return g_variant_builder_end(&combos);
}

// A null or empty name list from the host means every property is wanted. Otherwise the list is
// scanned for name; g_variant_get_strv borrows the strings from the variant, so only the array
// itself is freed.
bool wanted_name(GVariant* wanted, const char* name) {
  if (!wanted || g_variant_n_children(wanted) == 0) return true;
  const gchar** names = g_variant_get_strv(wanted, nullptr);
  bool found = false;
  for (const gchar** n = names; *n && !found; ++n) found = g_str_equal(*n, name);
  g_free(names);
  return found;
}

// value arrives floating from a g_variant_new_* call. The builder takes it when the name is
// wanted; otherwise sinking and then unreffing it frees it, where dropping it would leak.
void add(GVariantBuilder* props, GVariant* wanted, const char* name, GVariant* value) {
  if (wanted_name(wanted, name))
    g_variant_builder_add(props, "{sv}", name, value);
  else
    g_variant_unref(g_variant_ref_sink(value));
}

}  // namespace

DbusMenu::DbusMenu(GDBusConnection* bus, std::string path, std::vector<MenuItem> items,
                   std::function<void(std::string_view)> on_choice)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      path_(std::move(path)),
      items_(std::move(items)),
      on_choice_(std::move(on_choice)) {
  // Numbering happens before export, so the first GetLayout already finds every entry.
  number_entries();
}

std::expected<std::unique_ptr<DbusMenu>, std::string> DbusMenu::export_on(
    GDBusConnection* bus, const char* path, std::vector<MenuItem> items,
    std::function<void(std::string_view)> on_choice) {
  // The menu is the user data of the registration, so it needs a fixed address. If export fails,
  // the unique_ptr frees it while registration_ is still 0, and the destructor skips
  // unregistering.
  std::unique_ptr<DbusMenu> menu(new DbusMenu(bus, path, std::move(items), std::move(on_choice)));
  static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
  auto id = export_object(bus, path, kIntrospection, kInterface, vtable, menu.get());
  if (!id) return std::unexpected(id.error());
  menu->registration_ = *id;
  return menu;
}

DbusMenu::~DbusMenu() {
  // Unregistering stops calls from reaching this object before the bus reference taken in the
  // constructor is dropped.
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void DbusMenu::set_checked(std::string_view id, bool checked) {
  // The search starts after the root entry, whose item pointer is null. Nothing is sent for an
  // unknown id, a non-check item or an unchanged state.
  const auto it = std::find_if(entries_.begin() + 1, entries_.end(),
                               [&](const Entry& e) { return e.item->id == id; });
  if (it == entries_.end() || it->item->kind != MenuItem::Kind::check ||
      it->item->checked == checked)
    return;
  it->item->checked = checked;
  // The entry's index is its dbusmenu id, because number_entries appends in id order.
  const gint32 number = static_cast<gint32>(it - entries_.begin());
  // Only toggle-state changes, sent as 1 or 0. No property is removed, hence the empty a(ias)
  // list.
  GVariant* update =
      g_variant_new_parsed("([(%i, {'toggle-state': <%i>})], @a(ias) [])", number, gint32{checked});
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kInterface, "ItemsPropertiesUpdated",
                                update, nullptr);
}

void DbusMenu::set_items(std::vector<MenuItem> items) {
  // entries_ still points into the old items, so renumbering must follow at once.
  items_ = std::move(items);
  number_entries();
  // Hosts compare this revision with the one GetLayout returned. Parent 0 in the signal marks the
  // whole tree, from the root, as changed.
  ++revision_;
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kInterface, "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

// Breadth first: a submenu's entries are numbered after all of the menu's
// own, so entries added at the end of the last submenu leave every other
// number as the host knew it, and a click sent before the host fetched the
// new layout still reaches the entry it meant.
void DbusMenu::number_entries() {
  // Entry 0 is the root and has no item. lists works as a queue of (item list, parent id) pairs.
  // For [A, B{B1, B2}, C], the root list gives A=1, B=2, C=3 and queues B's children, which become
  // B1=4 and B2=5. The root ends with children [1, 2, 3] and entry 2 with [4, 5].
  entries_.assign(1, Entry{});
  std::vector<std::pair<std::vector<MenuItem>*, gint32>> lists{{&items_, 0}};
  // Indexing instead of iterating lets the loop append to lists while walking it; the pair is
  // copied out before any append could move it.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto [list, parent] = lists[i];
    for (MenuItem& entry : *list) {
      // Each MenuItem stays where it is inside items_, so the stored pointer holds until items_ is
      // replaced.
      const auto number = static_cast<gint32>(entries_.size());
      entries_.push_back(Entry{&entry, {}});
      entries_[parent].children.push_back(number);
      if (!entry.children.empty()) lists.emplace_back(&entry.children, number);
    }
  }
}

const MenuItem* DbusMenu::item(gint32 number) const {
  // Id 0, negative ids and ids past the last entry all give null, so callers that accept the root
  // check for 0 themselves.
  if (number < 1 || static_cast<size_t>(number) >= entries_.size()) return nullptr;
  return entries_[number].item;
}

GVariant* DbusMenu::properties(gint32 number, GVariant* wanted) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  const MenuItem* entry = item(number);
  // Both the root and any entry with children are marked as opening a submenu. An unknown id falls
  // into the same branch and gets only this property.
  if (!entry || !entry->children.empty())
    add(&props, wanted, "children-display", g_variant_new_string("submenu"));
  if (!entry) return g_variant_builder_end(&props);
  // A separator carries only its type, with no label or toggle.
  if (entry->kind == MenuItem::Kind::separator) {
    add(&props, wanted, "type", g_variant_new_string("separator"));
    return g_variant_builder_end(&props);
  }
  add(&props, wanted, "label", g_variant_new_string(label_text(entry->text).c_str()));
  // Every item is reported as enabled.
  add(&props, wanted, "enabled", g_variant_new_boolean(TRUE));
  if (entry->kind == MenuItem::Kind::check) {
    add(&props, wanted, "toggle-type", g_variant_new_string("checkmark"));
    // The checked flag goes out as an int32, 1 or 0, the same form set_checked sends.
    add(&props, wanted, "toggle-state", g_variant_new_int32(entry->checked));
  }
  if (!entry->accelerator.empty()) add(&props, wanted, "shortcut", shortcut(entry->accelerator));
  return g_variant_builder_end(&props);
}

GVariant* DbusMenu::layout(gint32 number, gint32 depth, GVariant* wanted) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Each level lowers depth by one and stops at 0, so depth 1 from the root returns the top
  // entries without their submenus. With -1, as hosts send for the full tree, depth only goes more
  // negative and never reaches 0.
  if (depth != 0)
    for (const gint32 child : entries_[number].children)
      g_variant_builder_add(&children, "v", layout(child, depth - 1, wanted));
  // The &children argument ends the builder, and the @ format consumes the floating properties
  // variant.
  return g_variant_new("(i@a{sv}av)", number, properties(number, wanted), &children);
}

bool DbusMenu::click(gint32 number, const char* event) {
  const MenuItem* entry = item(number);
  // An unknown id is the only case that returns false.
  if (!entry) return false;
  // A click on a submenu's entry opens it and chooses nothing.
  const bool choice = entry->kind != MenuItem::Kind::separator && entry->children.empty();
  // The id is copied into a std::string that lives to the end of the statement. The view given to
  // on_choice therefore does not point into items_, which the callback may replace through
  // set_items.
  if (g_str_equal(event, kClicked) && choice && on_choice_) on_choice_(std::string(entry->id));
  return true;
}

void DbusMenu::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* args, GDBusMethodInvocation* call, gpointer self) {
  // self is the menu that export_on passed to export_object.
  auto* menu = static_cast<DbusMenu*>(self);
  // Any id that names no entry is answered with the D-Bus InvalidArgs error, with the number in
  // its message.
  auto unknown = [call](gint32 number) {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.InvalidArgs",
                                               ("no menu item " + std::to_string(number)).c_str());
  };
  if (g_str_equal(method, "GetLayout")) {
    gint32 parent = 0, depth = -1;
    GVariant* wanted = nullptr;
    // The @as form hands back a new reference to the property name list, which is released after
    // the reply.
    g_variant_get(args, "(ii@as)", &parent, &depth, &wanted);
    // Parent 0 is the root and always exists. Other ids are looked up first, so layout never
    // indexes past entries_.
    if (parent == 0 || menu->item(parent))
      g_dbus_method_invocation_return_value(
          call,
          g_variant_new("(u@(ia{sv}av))", menu->revision_, menu->layout(parent, depth, wanted)));
    else
      unknown(parent);
    g_variant_unref(wanted);
  } else if (g_str_equal(method, "GetGroupProperties")) {
    GVariant *ids = nullptr, *wanted = nullptr;
    g_variant_get(args, "(@ai@as)", &ids, &wanted);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    gsize count = 0;
    const gint32* numbers =
        static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    // Ids that name no entry are left out of the answer rather than failing the whole call.
    for (gsize i = 0; i < count; ++i)
      if (numbers[i] == 0 || menu->item(numbers[i]))
        g_variant_builder_add(&found, "(i@a{sv})", numbers[i],
                              menu->properties(numbers[i], wanted));
    g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &found));
    g_variant_unref(ids);
    g_variant_unref(wanted);
  } else if (g_str_equal(method, "GetProperty")) {
    gint32 number = 0;
    const char* name = nullptr;
    g_variant_get(args, "(i&s)", &number, &name);
    // All properties are built, with wanted null, and then the one asked for is looked up. An
    // unknown name and an unknown id both end in InvalidArgs.
    GVariant* props = menu->properties(number, nullptr);
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    if (value && (number == 0 || menu->item(number)))
      g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    else
      unknown(number);
    // g_variant_lookup_value returned a new reference, and props is still floating, so it is sunk
    // before it is released.
    if (value) g_variant_unref(value);
    g_variant_unref(g_variant_ref_sink(props));
  } else if (g_str_equal(method, "Event")) {
    gint32 number = 0;
    const char* event = nullptr;
    // Null pointers skip the event data and the timestamp.
    g_variant_get(args, "(i&svu)", &number, &event, nullptr, nullptr);
    // The answer goes first: a chosen "Quit" ends the process.
    if (!menu->item(number)) return unknown(number);
    g_dbus_method_invocation_return_value(call, nullptr);
    menu->click(number, event);
  } else if (g_str_equal(method, "EventGroup")) {
    GVariantIter* events = nullptr;
    g_variant_get(args, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::pair<gint32, std::string>> clicks;
    gint32 number = 0;
    const char* event = nullptr;
    // Known ids are kept and clicked after the reply, as in Event; unknown ids go back in
    // idErrors. Each event string is copied, so the later clicks do not depend on the borrowed &s
    // pointer.
    while (g_variant_iter_next(events, "(i&svu)", &number, &event, nullptr, nullptr)) {
      if (menu->item(number))
        clicks.emplace_back(number, event);
      else
        g_variant_builder_add(&errors, "i", number);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
    for (const auto& [n, e] : clicks) menu->click(n, e.c_str());
  } else if (g_str_equal(method, "AboutToShow")) {
    // Entries are never built lazily, so no update is needed before showing.
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
  } else if (g_str_equal(method, "AboutToShowGroup")) {
    // Answers with nothing to update and no errors, whatever ids are given.
    g_dbus_method_invocation_return_value(call, g_variant_new_parsed("(@ai [], @ai [])"));
  }
}

GVariant* DbusMenu::on_get(GDBusConnection*, const char*, const char*, const char*,
                           const char* name, GError** error, gpointer) {
  // These read-only properties are the same for every menu; any other name fails with
  // UnknownProperty.
  if (g_str_equal(name, "Version")) return g_variant_new_uint32(kProtocolVersion);
  if (g_str_equal(name, "TextDirection")) return g_variant_new_string("ltr");
  if (g_str_equal(name, "Status")) return g_variant_new_string("normal");
  if (g_str_equal(name, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace ostrel::sni
