// A shell that records what it was asked to do, with windows and monitors
// that a test sets up, and any operation made to fail on demand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace ostrel::testing {

// Window state that the shell's window operations change: show sets visible, and hide clears both
// visible and focused. The 440x330 size is what outer_size answers until a test changes it, and
// position stays empty until move sets it.
struct FakeWindow {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool web_view_focused = false;
  Size size{440, 330};
  std::optional<Point> position;
};

// Tests set the public fields directly. Each window operation first records "op label" through
// find, then answers false or nullopt when the label is unknown or the operation's name is in
// failing. The call is still recorded in that case.
class FakeShell : public Shell {
 public:
  // The transparent comparator lets find look up a string_view label without building a string.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::set<std::string, std::less<>> failing;  // names of operations that fail
  // Only has_focus reads this; focus() on a window does not change it.
  bool focused = false;                        // one of the windows has the focus
  // Each entry is the operation's name alone, or the name, a space and its argument.
  std::vector<std::string> calls;              // "show main", "emit_all days-changed", ...
  std::optional<Point> cursor;
  // monitor_at answers with the first rectangle that holds the point.
  std::vector<std::pair<Rect, Monitor>> monitors;  // full rectangle, then its data
  std::optional<Monitor> primary;
  std::optional<TraySpec> tray;
  std::map<std::string, std::string, std::less<>> tray_tooltips;
  std::map<std::string, bool, std::less<>> checked;
  std::optional<int> exit_status;
  std::optional<std::filesystem::path> save_choice;  // what the save dialog answers
  // Runs after the mutex is released, so the callback may call recorded() without deadlocking.
  std::function<void(const std::string& call)> on_call;  // after each is recorded
  std::string picture_bytes = "PNG";  // what render_year_picture answers

  bool fails(std::string_view op) const { return failing.count(std::string(op)) > 0; }
  void record(std::string_view op, std::string_view arg = {}) {
    const std::string call =
        arg.empty() ? std::string(op) : std::string(op) + " " + std::string(arg);
    {
      std::lock_guard guard(mutex_);
      calls.push_back(call);
    }
    if (on_call) on_call(call);
  }
  // Returns a copy taken under the lock, so a test can walk it while other threads keep recording.
  std::vector<std::string> recorded() {
    std::lock_guard guard(mutex_);
    return calls;
  }
  // The payload of each "days-changed" sent to every page.
  std::vector<nlohmann::json> days_changed_payloads() {
    // Everything after "emit_all days-changed " is the payload, parsed as JSON; a payload that is
    // not JSON makes parse throw.
    const std::string event = "emit_all " + std::string(kDaysChanged) + " ";
    std::vector<nlohmann::json> payloads;
    for (const auto& call : recorded())
      if (call.starts_with(event))
        payloads.push_back(nlohmann::json::parse(call.substr(event.size())));
    return payloads;
  }
  // The store revision that each of them carried.
  std::vector<std::uint64_t> days_changed_revisions() {
    std::vector<std::uint64_t> revisions;
    // at throws if a payload has no revision.
    for (const auto& payload : days_changed_payloads()) revisions.push_back(payload.at("revision"));
    return revisions;
  }

  // Not recorded, and not affected by failing.
  bool has_window(std::string_view label) override { return windows.find(label) != windows.end(); }
  std::optional<bool> is_visible(std::string_view label) override {
    auto* w = find("is_visible", label);
    return w ? std::optional(w->visible) : std::nullopt;
  }
  std::optional<bool> is_minimized(std::string_view label) override {
    auto* w = find("is_minimized", label);
    return w ? std::optional(w->minimized) : std::nullopt;
  }
  bool show(std::string_view label) override { return act("show", label, [](FakeWindow& w) { w.visible = true; }); }
  bool hide(std::string_view label) override { return act("hide", label, [](FakeWindow& w) { w.visible = false; w.focused = false; }); }
  bool unminimize(std::string_view label) override { return act("unminimize", label, [](FakeWindow& w) { w.minimized = false; }); }
  bool focus(std::string_view label) override { return act("focus", label, [](FakeWindow& w) { w.focused = true; }); }
  bool focus_web_view(std::string_view label) override { return act("focus_web_view", label, [](FakeWindow& w) { w.web_view_focused = true; }); }
  std::optional<Size> outer_size(std::string_view label) override {
    auto* w = find("outer_size", label);
    return w ? std::optional(w->size) : std::nullopt;
  }
  bool move(std::string_view label, Point p) override {
    return act("move", label, [p](FakeWindow& w) { w.position = p; });
  }
  bool has_focus() override { return focused; }

  std::optional<Point> cursor_position() override { return fails("cursor_position") ? std::nullopt : cursor; }
  std::optional<Monitor> monitor_at(Point p) override {
    if (fails("monitor_at")) return std::nullopt;
    for (auto& [r, m] : monitors)
      if (p.x >= r.left && p.x < r.left + r.width && p.y >= r.top && p.y < r.top + r.height) {
        Monitor found = m;
        // A width of 0 means the test left bounds unset, so the rectangle stands in for them.
        if (found.bounds.width == 0) found.bounds = r;
        return found;
      }
    return std::nullopt;
  }
  std::optional<Monitor> primary_monitor() override { return fails("primary_monitor") ? std::nullopt : primary; }

  // Seeds checked from each check item's initial state, and stores the tooltip under the tray's id
  // for set_tray_tooltip to change later.
  std::expected<void, std::string> create_tray(TraySpec settings) override {
    if (fails("create_tray")) return std::unexpected("no tray");
    for (auto& item : settings.menu)
      if (item.kind == MenuItem::Kind::check) checked[item.id] = item.checked;
    tray_tooltips[settings.id] = settings.tooltip;
    tray = std::move(settings);
    return {};
  }
  bool set_tray_tooltip(std::string_view id, std::string_view text) override {
    std::lock_guard guard(mutex_);
    if (fails("set_tray_tooltip")) return false;
    auto it = tray_tooltips.find(id);
    // Only ids created through create_tray have a tooltip to change.
    if (it == tray_tooltips.end()) return false;
    it->second = std::string(text);
    return true;
  }
  bool set_tray_menu(std::string_view id, std::vector<MenuItem> menu) override {
    std::lock_guard guard(mutex_);
    // Replaces the menu but leaves checked with the states seeded at creation.
    if (fails("set_tray_menu") || !tray || tray->id != id) return false;
    tray->menu = std::move(menu);
    return true;
  }
  std::optional<bool> menu_item_checked(std::string_view id) override {
    if (fails("menu_item_checked")) return std::nullopt;
    auto it = checked.find(id);
    return it == checked.end() ? std::nullopt : std::optional(it->second);
  }
  bool emit_all(std::string_view event, std::string_view payload) override {
    // Recorded before the failure check, so a failed emit still shows in calls and in
    // days_changed_payloads.
    record("emit_all", std::string(event) + " " + std::string(payload));
    return !fails("emit_all");
  }
  bool emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    record("emit_to", std::string(label) + " " + std::string(event) + " " + std::string(payload));
    return !fails("emit_to");
  }
  std::optional<std::filesystem::path> choose_save_file(std::string_view suggested) override {
    record("choose_save_file", suggested);
    return save_choice;
  }
  std::expected<std::string, std::string> render_year_picture(std::string_view json) override {
    record("render_year_picture", json);
    if (fails("render_year_picture")) return std::unexpected("no picture");
    return picture_bytes;
  }
  void exit(int status) override {
    // Records the status instead of ending the process, so the test carries on and can read
    // exit_status.
    record("exit", std::to_string(status));
    exit_status = status;
  }

 private:
  std::mutex mutex_;

  FakeWindow* find(std::string_view op, std::string_view label) {
    // Recording comes first, so attempts on missing windows or failing operations are counted too.
    record(op, label);
    auto it = windows.find(label);
    if (it == windows.end() || fails(op)) return nullptr;
    return &it->second;
  }
  template <class F>
  bool act(std::string_view op, std::string_view label, F change) {
    auto* w = find(op, label);
    // change runs only when find gave a window, so a failed operation leaves the window's state as
    // it was.
    if (!w) return false;
    change(*w);
    return true;
  }
};

}  // namespace ostrel::testing
