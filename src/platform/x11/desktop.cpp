// The X11 side of the desktop seam: idle time from MIT-SCREEN-SAVER, the
// foreground window from _NET_ACTIVE_WINDOW, its process from X-Resource (or
// _NET_WM_PID), monitors from XRandR, pixels through MIT-SHM or XGetImage.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/proc/image_path.h"
#include "platform/x11/display.h"
#include "platform/x11/x11_desktop.h"

namespace ostrel {
namespace x11 {
namespace {

constexpr int kMinResMajor = 1;
constexpr int kMinResMinor = 2;  // the first version that tells client pids

// ---- capture ----

struct ImageDestroyer {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

int mask_shift(unsigned long mask) {
  return mask ? __builtin_ctzl(mask) : 0;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const int shift = mask_shift(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// Copies an image into the BGRX capture at (dx, dy). Servers of 24-bit colour
// on little-endian machines already store BGRX; anything else goes pixel by
// pixel through the visual's masks.
void copy_pixels(const XImage& image, Capture& out, std::uint32_t dx, std::uint32_t dy) {
  const bool native_bgrx = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                           image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
                           image.blue_mask == 0xFF;
  const std::size_t out_stride = std::size_t{out.width} * 4;
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = out.bgrx.data() + (dy + y) * out_stride + std::size_t{dx} * 4;
    if (native_bgrx) {
      std::memcpy(row, image.data + std::size_t(y) * image.bytes_per_line,
                  std::size_t(image.width) * 4);
      continue;
    }
    for (int x = 0; x < image.width; ++x) {
      const unsigned long pixel = XGetPixel(const_cast<XImage*>(&image), x, y);
      row[x * 4 + 0] = channel(pixel, image.blue_mask);
      row[x * 4 + 1] = channel(pixel, image.green_mask);
      row[x * 4 + 2] = channel(pixel, image.red_mask);
      row[x * 4 + 3] = 0;
    }
  }
}

// The shared-memory pieces of one capture, each released by its guard in
// reverse order of creation.
struct SharedSegment {
  int id = -1;
  ~SharedSegment() {
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
};
struct SharedMapping {
  void* address = reinterpret_cast<void*>(-1);
  bool mapped() const { return address != reinterpret_cast<void*>(-1); }
  ~SharedMapping() {
    if (mapped()) shmdt(address);
  }
};
struct ServerAttachment {
  Display* display = nullptr;
  XShmSegmentInfo* info = nullptr;
  ~ServerAttachment() {
    if (!display) return;
    ErrorTrap trap(display);
    XShmDetach(display, info);
    XSync(display, False);
  }
};
// The image's pixels belong to the shared segment, so XDestroyImage must not
// free them.
struct SharedImage {
  XImage* image = nullptr;
  ~SharedImage() {
    if (!image) return;
    image->data = nullptr;
    XDestroyImage(image);
  }
};

// ---- the desktop ----

class X11Desktop final : public Desktop {
 public:
  X11Desktop(DisplayPtr display, CaptureMethod method) : display_(std::move(display)) {
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    net_active_window_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    net_wm_pid_ = XInternAtom(d, "_NET_WM_PID", False);
    int event_base = 0;
    int error_base = 0;
    has_screen_saver_ = XScreenSaverQueryExtension(d, &event_base, &error_base);
    int major = 0;
    int minor = 0;
    has_client_ids_ = XResQueryExtension(d, &event_base, &error_base) &&
                      XResQueryVersion(d, &major, &minor) &&
                      (major > kMinResMajor || (major == kMinResMajor && minor >= kMinResMinor));
    has_randr_ = XRRQueryExtension(d, &event_base, &error_base);
    const bool has_shm = XShmQueryExtension(d);
    use_shm_ = method != CaptureMethod::get_image && has_shm;
    shm_only_ = method == CaptureMethod::shared_memory;
  }

  DesktopAbilities abilities() override {
    // XWayland offers no screen saver extension: without it nobody can be
    // told idle, and counting everybody active would invent screen time.
    return {.session = "X11",
            .idle = has_screen_saver_ ? "MIT-SCREEN-SAVER" : "",
            .foreground = "_NET_ACTIVE_WINDOW",
            .snapshot = use_shm_ ? "MIT-SHM" : "XGetImage",
            .clicks = true};
  }

  std::optional<std::uint32_t> idle_ms() override {
    if (!has_screen_saver_ || lost()) return std::nullopt;
    XPtr<XScreenSaverInfo> info(XScreenSaverAllocInfo());
    if (!info) return std::nullopt;
    ErrorTrap trap(display());
    if (!XScreenSaverQueryInfo(display(), root_, info.get()) || trap.failed()) return std::nullopt;
    return static_cast<std::uint32_t>(info->idle);
  }

  std::optional<std::uint32_t> foreground_pid() override {
    const auto window = active_window();
    if (!window) return std::nullopt;
    if (auto pid = client_pid(*window)) return pid;
    return window_property(*window, net_wm_pid_, XA_CARDINAL).value_or(0);
  }

  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(getpid()); }

  std::optional<std::string> image_path(std::uint32_t pid) override {
    return ostrel::read_image_path(pid);
  }

  std::optional<ScreenRect> foreground_monitor() override {
    if (!has_randr_ || lost()) return std::nullopt;
    ErrorTrap trap(display());
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display(), root_, True, &count);
    std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> owned(monitors, &XRRFreeMonitors);
    if (!monitors || count <= 0 || trap.failed()) return std::nullopt;

    const auto window = active_window();
    const auto area = window ? window_rect(*window) : std::nullopt;
    const XRRMonitorInfo* chosen = nullptr;
    long best_overlap = 0;
    for (int i = 0; area && i < count; ++i) {
      const long overlap = overlap_area(*area, rect_of(monitors[i]));
      if (overlap > best_overlap) {
        best_overlap = overlap;
        chosen = &monitors[i];
      }
    }
    if (!chosen) chosen = primary_of(monitors, count);
    return rect_of(*chosen);
  }

  std::optional<Capture> capture(const ScreenRect& rect) override {
    if (rect.right <= rect.left || rect.bottom <= rect.top || lost()) return std::nullopt;
    Capture out;
    out.width = static_cast<std::uint32_t>(rect.right - rect.left);
    out.height = static_cast<std::uint32_t>(rect.bottom - rect.top);
    out.bgrx.assign(std::size_t{out.width} * out.height * 4, 0);

    // Like a copy from the screen of Windows, what lies outside the screen
    // reads black rather than failing the whole capture.
    const ScreenRect screen{0, 0, DisplayWidth(display(), DefaultScreen(display())),
                            DisplayHeight(display(), DefaultScreen(display()))};
    const ScreenRect part{std::max(rect.left, screen.left), std::max(rect.top, screen.top),
                          std::min(rect.right, screen.right), std::min(rect.bottom, screen.bottom)};
    if (part.right <= part.left || part.bottom <= part.top) return out;

    const auto dx = static_cast<std::uint32_t>(part.left - rect.left);
    const auto dy = static_cast<std::uint32_t>(part.top - rect.top);
    const bool copied =
        use_shm_ ? capture_shared(part, out, dx, dy) : capture_copied(part, out, dx, dy);
    if (!copied) return std::nullopt;
    return out;
  }

 private:
  DisplayPtr display_;
  Window root_ = 0;
  Atom net_active_window_ = 0;
  Atom net_wm_pid_ = 0;
  bool has_screen_saver_ = false;
  bool has_client_ids_ = false;
  bool has_randr_ = false;
  bool use_shm_ = false;
  bool shm_only_ = false;

  Display* display() const { return display_.get(); }
  bool lost() const { return connection_lost(display_.get()); }

  // The first 32-bit item of a window property of the given type.
  std::optional<unsigned long> window_property(Window window, Atom property, Atom type) {
    if (lost()) return std::nullopt;
    ErrorTrap trap(display());
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display(), window, property, 0, 1, False, type,
                                          &actual_type, &format, &items, &remaining, &data);
    XPtr<unsigned char> owned(data);
    if (status != Success || trap.failed() || actual_type != type || format != 32 || items < 1 ||
        !data) {
      return std::nullopt;
    }
    // Xlib hands 32-bit items out as longs.
    return *reinterpret_cast<unsigned long*>(data);
  }

  std::optional<Window> active_window() {
    const auto window = window_property(root_, net_active_window_, XA_WINDOW);
    if (!window || *window == None) return std::nullopt;
    return static_cast<Window>(*window);
  }

  // The pid the server knows from the connection that made the window; a
  // window's own _NET_WM_PID is only the client's word.
  std::optional<std::uint32_t> client_pid(Window window) {
    if (!has_client_ids_ || lost()) return std::nullopt;
    ErrorTrap trap(display());
    XResClientIdSpec query{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    const Status status = XResQueryClientIds(display(), 1, &query, &count, &values);
    std::optional<std::uint32_t> pid;
    if (status == Success && !trap.failed()) {
      for (long i = 0; i < count && !pid; ++i) {
        const pid_t found = XResGetClientPid(&values[i]);
        if (found > 0) pid = static_cast<std::uint32_t>(found);
      }
    }
    if (values) XResClientIdsDestroy(count, values);
    return pid;
  }

  std::optional<ScreenRect> window_rect(Window window) {
    ErrorTrap trap(display());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display(), window, &attributes) || trap.failed()) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display(), window, root_, 0, 0, &x, &y, &child) || trap.failed()) {
      return std::nullopt;
    }
    return ScreenRect{x, y, x + attributes.width, y + attributes.height};
  }

  static ScreenRect rect_of(const XRRMonitorInfo& monitor) {
    return {monitor.x, monitor.y, monitor.x + monitor.width, monitor.y + monitor.height};
  }

  static long overlap_area(const ScreenRect& a, const ScreenRect& b) {
    const long width = std::min(a.right, b.right) - std::max(a.left, b.left);
    const long height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
  }

  // XRandR may flag no monitor as primary; the first then stands in.
  static const XRRMonitorInfo* primary_of(const XRRMonitorInfo* monitors, int count) {
    for (int i = 0; i < count; ++i)
      if (monitors[i].primary) return &monitors[i];
    return &monitors[0];
  }

  bool capture_copied(const ScreenRect& part, Capture& out, std::uint32_t dx, std::uint32_t dy) {
    ErrorTrap trap(display());
    ImagePtr image(XGetImage(display(), root_, part.left, part.top,
                             static_cast<unsigned>(part.right - part.left),
                             static_cast<unsigned>(part.bottom - part.top), AllPlanes, ZPixmap));
    if (!image || trap.failed()) return false;
    copy_pixels(*image, out, dx, dy);
    return true;
  }

  bool copy_instead(const ScreenRect& part, Capture& out, std::uint32_t dx, std::uint32_t dy) {
    return !shm_only_ && capture_copied(part, out, dx, dy);
  }

  bool capture_shared(const ScreenRect& part, Capture& out, std::uint32_t dx, std::uint32_t dy) {
    Display* d = display();
    const int screen = DefaultScreen(d);
    XShmSegmentInfo info{};
    SharedImage image{XShmCreateImage(d, DefaultVisual(d, screen),
                                      static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                      nullptr, &info, static_cast<unsigned>(part.right - part.left),
                                      static_cast<unsigned>(part.bottom - part.top))};
    if (!image.image) return copy_instead(part, out, dx, dy);

    SharedSegment segment{shmget(IPC_PRIVATE,
                                 std::size_t(image.image->bytes_per_line) * image.image->height,
                                 IPC_CREAT | 0600)};
    if (segment.id < 0) return copy_instead(part, out, dx, dy);
    SharedMapping mapping{shmat(segment.id, nullptr, 0)};
    if (!mapping.mapped()) return copy_instead(part, out, dx, dy);
    info.shmid = segment.id;
    info.shmaddr = image.image->data = static_cast<char*>(mapping.address);
    info.readOnly = False;

    ErrorTrap trap(d);
    XShmAttach(d, &info);
    if (!trap.sync_ok()) {
      // A server on another machine cannot reach our memory; it will not
      // manage next time either.
      use_shm_ = false;
      return copy_instead(part, out, dx, dy);
    }
    ServerAttachment attachment{d, &info};
    if (!XShmGetImage(d, root_, image.image, part.left, part.top, AllPlanes) || trap.failed()) {
      return false;
    }
    copy_pixels(*image.image, out, dx, dy);
    return true;
  }
};

}  // namespace

std::unique_ptr<Desktop> open_x11_desktop(CaptureMethod method) {
  auto display = open_display();
  if (!display) return nullptr;
  return std::make_unique<X11Desktop>(std::move(display), method);
}

}  // namespace x11
}  // namespace ostrel
