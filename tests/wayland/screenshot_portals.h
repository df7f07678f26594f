// Screenshot portals for the tests, each on a session bus of its own: the
// real xdg-desktop-portal with its wlroots backend (which runs grim) and
// PipeWire, as a sway desktop has them, and a fake that refuses, fails or
// keeps a request open on demand.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"
#include "private_bus.h"
#include "scoped_env.h"

namespace ostrel::testing {

// The test's own connection to a bus, for asking what is on it.
class BusClient {
 public:
  explicit BusClient(const std::string& address)
      : bus_(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr)) {}
  ~BusClient() {
    if (bus_) g_object_unref(bus_);
  }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // The reply, nullptr when the call fails; the caller unrefs it.
  GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                 GVariant* arguments = nullptr) {
    if (!bus_) return nullptr;
    return g_dbus_connection_call_sync(bus_, name, path, interface, method, arguments, nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  }

  bool offers_screenshots() {
    GVariant* reply = call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.portal.Screenshot", "version"));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  GDBusConnection* bus_;
};

// xdg-desktop-portal as sway's users run it, on a bus that starts its
// backends on demand: the wlroots one for pictures, and the GTK one, without
// which xdg-desktop-portal 1.16 offers no Screenshot portal at all. It needs
// the compositor's environment, so it comes after the Sway. Its processes
// live in a runtime folder of their own (the document portal mounts one
// there) and end with the bus.
class RealPortal {
 public:
  RealPortal() {
    char pattern[] = "/tmp/ostrel-portal-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    const char* sway_runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!sway_runtime || !display) return;
    const std::string socket = (std::filesystem::path(sway_runtime) / display).string();
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "sway", 1);
    // Read from xdg-desktop-portal 1.17 on; 1.16 goes by the desktop name.
    const auto config = dir_ / "config";
    std::filesystem::create_directories(config / "xdg-desktop-portal");
    std::ofstream(config / "xdg-desktop-portal" / "portals.conf")
        << "[preferred]\ndefault=wlr;gtk\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    bus_.emplace(PrivateBus::Services::installed);
    if (!bus_->running()) return;
    pipewire_.emplace(std::vector<std::string>{"/usr/bin/pipewire"});
    // The wlroots backend gives up when PipeWire is not there yet.
    if (!eventually_exists(dir_ / "pipewire-0")) return;
    portal_.emplace(std::vector<std::string>{"/usr/libexec/xdg-desktop-portal"});
    BusClient client(bus_->address());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (client.offers_screenshots()) {
        running_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  ~RealPortal() {
    portal_.reset();
    pipewire_.reset();
    bus_.reset();
    // The document portal unmounts its folder once it sees the bus go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dir_.empty() && mounted_below(dir_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  RealPortal(const RealPortal&) = delete;
  RealPortal& operator=(const RealPortal&) = delete;

  bool running() const { return running_; }

 private:
  ScopedEnv env_{"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "XDG_CONFIG_HOME"};
  std::filesystem::path dir_;
  std::optional<PrivateBus> bus_;
  std::optional<Child> pipewire_;
  std::optional<Child> portal_;
  bool running_ = false;

  static bool eventually_exists(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(path)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  static bool mounted_below(const std::filesystem::path& dir) {
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line))
      if (line.find(" " + dir.string() + "/") != std::string::npos) return true;
    return false;
  }
};

// The fake of fake_screenshot_portal.py on a bare bus of its own, writing
// its pictures into a folder of its own.
class FakePortal {
 public:
  FakePortal(int width, int height) {
    char pattern[] = "/tmp/ostrel-fake-portal-XXXXXX";
    if (!mkdtemp(pattern) || !bus_.running()) return;
    folder_ = pattern;
    process_.emplace(std::vector<std::string>{
        "/usr/bin/python3", OSTREL_FAKE_SCREENSHOT_PORTAL, folder_.string(),
        std::to_string(width) + "x" + std::to_string(height)});
    running_ = process_->read_line() == "ready";
    client_.emplace(bus_.address());
  }

  ~FakePortal() {
    process_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool running() const { return running_; }

  // "picture", "refuse", "fail" or "hold".
  void set_mode(const char* mode) { control("SetMode", g_variant_new("(s)", mode)); }
  void answer_held() { control("AnswerHeld"); }
  std::uint32_t requests() { return control_value<guint32>("Requests", "(u)"); }
  bool asked_interactively() { return control_value<gboolean>("AskedInteractively", "(b)"); }

  // The pictures it wrote that are still there.
  std::size_t files_left() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++count;
    return count;
  }

 private:
  PrivateBus bus_;
  std::filesystem::path folder_;
  std::optional<Child> process_;
  std::optional<BusClient> client_;
  bool running_ = false;

  // The reply, which the caller unrefs.
  GVariant* ask(const char* method, GVariant* arguments = nullptr) {
    GVariant* reply = client_->call("org.freedesktop.portal.Desktop", "/org/ostrel/test",
                                    "org.ostrel.test.FakePortal", method, arguments);
    if (!reply) ADD_FAILURE() << "the fake portal did not answer " << method;
    return reply;
  }

  void control(const char* method, GVariant* arguments = nullptr) {
    if (GVariant* reply = ask(method, arguments)) g_variant_unref(reply);
  }

  template <class T>
  T control_value(const char* method, const char* type) {
    T value{};
    if (GVariant* reply = ask(method)) {
      g_variant_get(reply, type, &value);
      g_variant_unref(reply);
    }
    return value;
  }
};

}  // namespace ostrel::testing
