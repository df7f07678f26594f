// The X11 side of the desktop seam: idle time from MIT-SCREEN-SAVER, the
// foreground window from _NET_ACTIVE_WINDOW, its process from X-Resource (or
// _NET_WM_PID), monitors from XRandR, pixels through MIT-SHM or XGetImage.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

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

// Frees what xcb hands out.
struct XcbFree {
  void operator()(void* data) const { std::free(data); }
};

int mask_shift(unsigned long mask) {
  return mask ? __builtin_ctzl(mask) : 0;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const int shift = mask_shift(mask);
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// Copies an image into BGRX rows at `out`. Servers of 24-bit colour on
// little-endian machines already store BGRX; anything else goes pixel by pixel
// through the visual's masks.
bool is_native_bgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

void copy_pixels(const XImage& image, std::uint8_t* out, std::size_t out_stride) {
  const bool native_bgrx = is_native_bgrx(image);
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row = out + std::size_t(y) * out_stride;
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

// A capture is read a band of rows at a time through one small shared
// segment, made when the desktop opens and kept for the life of the
// connection: a fresh segment the size of the screen costs far more in first
// touches of its pages, by the server and by us, than the copy itself. Each
// band fills the whole segment and is reduced before the next is asked for:
// asking for the next while one is reduced, in two halves of the segment,
// cost more requests than the overlap saved (each one a wait for the other
// process to be scheduled, on two cores shared with other work).
constexpr std::size_t kSegmentBytes = std::size_t{1} << 20;

std::uint32_t band_rows(std::uint32_t width) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  return static_cast<std::uint32_t>(std::max<std::size_t>(kSegmentBytes / row_bytes, 1));
}

// One band of a capture: its rows within the rectangle, and the part of them
// that lies on the screen (empty when none does).
struct Band {
  std::uint32_t top;
  std::uint32_t rows;
  ScreenRect whole;
  ScreenRect part;
  std::uint32_t picture_rows;  // of the whole capture

  bool on_screen() const { return part.right > part.left && part.bottom > part.top; }
  bool whole_on_screen() const {
    return part.left == whole.left && part.top == whole.top && part.right == whole.right &&
           part.bottom == whole.bottom;
  }
};

// Like a copy from the screen of Windows, what lies outside the screen reads
// black rather than failing the whole capture.
std::vector<Band> bands_of(const ScreenRect& rect, const ScreenRect& screen) {
  const auto height = static_cast<std::uint32_t>(rect.bottom - rect.top);
  const std::uint32_t rows = band_rows(static_cast<std::uint32_t>(rect.right - rect.left));
  std::vector<Band> bands;
  for (std::uint32_t top = 0; top < height; top += rows) {
    Band band{top, std::min(rows, height - top), {}, {}, height};
    band.whole = {rect.left, rect.top + static_cast<std::int32_t>(top), rect.right,
                  rect.top + static_cast<std::int32_t>(top + band.rows)};
    band.part = {std::max(band.whole.left, screen.left), std::max(band.whole.top, screen.top),
                 std::min(band.whole.right, screen.right),
                 std::min(band.whole.bottom, screen.bottom)};
    bands.push_back(band);
  }
  return bands;
}

// The segment, attached on both sides. It is marked for removal as soon as the
// server holds it, so that it goes with the last of the two, however this
// process ends.
class KeptSegment {
 public:
  // nullptr when the segment cannot be made; one the server could not attach
  // says so through attached().
  static std::unique_ptr<KeptSegment> make(Display* display, std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    // Touched now, so that no capture pays for our first touch of a page.
    std::memset(address, 0, bytes);
    auto segment = std::unique_ptr<KeptSegment>(new KeptSegment(display, bytes));
    segment->info_.shmid = id;
    segment->info_.shmaddr = static_cast<char*>(address);
    segment->info_.readOnly = False;
    ErrorTrap trap(display);
    XShmAttach(display, &segment->info_);
    segment->attached_ = trap.sync_ok();
    shmctl(id, IPC_RMID, nullptr);
    return segment;
  }

  ~KeptSegment() {
    if (attached_ && !connection_lost(display_)) {
      ErrorTrap trap(display_);
      XShmDetach(display_, &info_);
      XSync(display_, False);
    }
    shmdt(info_.shmaddr);
  }
  KeptSegment(const KeptSegment&) = delete;
  KeptSegment& operator=(const KeptSegment&) = delete;

  std::size_t size() const { return size_; }
  bool attached() const { return attached_; }
  XShmSegmentInfo* info() { return &info_; }

 private:
  KeptSegment(Display* display, std::size_t size) : display_(display), size_(size) {}

  Display* display_;
  std::size_t size_;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

// An image header over the kept segment; its pixels are the segment's, so
// XDestroyImage must not free them.
struct SegmentImageDestroyer {
  void operator()(XImage* image) const {
    image->data = nullptr;
    XDestroyImage(image);
  }
};
using SegmentImagePtr = std::unique_ptr<XImage, SegmentImageDestroyer>;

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
    if (use_shm_) prepare_capture();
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
    Capture out;
    out.width = static_cast<std::uint32_t>(std::max(rect.right - rect.left, 0));
    out.height = static_cast<std::uint32_t>(std::max(rect.bottom - rect.top, 0));
    const std::size_t stride = std::size_t{out.width} * 4;
    out.bgrx.resize(stride * out.height);
    const bool captured = capture_bands(rect, [&](const CaptureBand& band) {
      std::memcpy(out.bgrx.data() + band.first_row * stride, band.bgrx, band.rows * stride);
    });
    if (!captured) return std::nullopt;
    return out;
  }

  bool capture_bands(const ScreenRect& rect,
                     const std::function<void(const CaptureBand&)>& take) override {
    if (rect.right <= rect.left || rect.bottom <= rect.top || lost()) return false;
    const ScreenRect screen{0, 0, DisplayWidth(display(), DefaultScreen(display())),
                            DisplayHeight(display(), DefaultScreen(display()))};
    const std::vector<Band> bands = bands_of(rect, screen);
    const auto on_screen = std::ranges::find_if(bands, &Band::on_screen);
    const auto part_width =
        on_screen == bands.end()
            ? 0u
            : static_cast<unsigned>(on_screen->part.right - on_screen->part.left);
    if (use_shm_ && part_width > 0 && shared_ready(part_width, bands.front().rows)) {
      return capture_shared(bands, take);
    }
    if (shm_only_ && part_width > 0) return false;
    return capture_copied(bands, take);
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
  // Declared after the display, so that both go before it closes.
  std::unique_ptr<KeptSegment> segment_;
  SegmentImagePtr shared_image_;
  std::uint32_t shared_rows_ = 0;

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

  // Hands a band over: in place where the server's rows are already the
  // band's, else copied into `buffer` with black where the screen ends.
  static void hand_over(const Band& band, const XImage* image, std::vector<std::uint8_t>& buffer,
                        const std::function<void(const CaptureBand&)>& take) {
    const auto width = static_cast<std::size_t>(band.whole.right - band.whole.left);
    const std::size_t stride = width * 4;
    if (image && band.whole_on_screen() && is_native_bgrx(*image) &&
        std::size_t(image->bytes_per_line) == stride) {
      take({band.top, band.rows, reinterpret_cast<const std::uint8_t*>(image->data),
            static_cast<std::uint32_t>(width), band.picture_rows});
      return;
    }
    buffer.assign(stride * band.rows, 0);
    if (image) {
      copy_pixels(*image,
                  buffer.data() + std::size_t(band.part.top - band.whole.top) * stride +
                      std::size_t(band.part.left - band.whole.left) * 4,
                  stride);
    }
    take(
        {band.top, band.rows, buffer.data(), static_cast<std::uint32_t>(width), band.picture_rows});
  }

  bool capture_copied(const std::vector<Band>& bands,
                      const std::function<void(const CaptureBand&)>& take) {
    std::vector<std::uint8_t> buffer;
    for (const Band& band : bands) {
      ImagePtr image;
      if (band.on_screen()) {
        ErrorTrap trap(display());
        image.reset(XGetImage(display(), root_, band.part.left, band.part.top,
                              static_cast<unsigned>(band.part.right - band.part.left),
                              static_cast<unsigned>(band.part.bottom - band.part.top), AllPlanes,
                              ZPixmap));
        if (!image || trap.failed()) return false;
      }
      hand_over(band, image.get(), buffer, take);
    }
    return true;
  }

  bool capture_shared(const std::vector<Band>& bands,
                      const std::function<void(const CaptureBand&)>& take) {
    xcb_connection_t* connection = XGetXCBConnection(display());
    XImage* image = shared_image_.get();
    std::vector<std::uint8_t> buffer;
    for (const Band& band : bands) {
      if (!band.on_screen()) {
        hand_over(band, nullptr, buffer, take);
        continue;
      }
      const auto cookie = xcb_shm_get_image(
          connection, static_cast<xcb_drawable_t>(root_), static_cast<std::int16_t>(band.part.left),
          static_cast<std::int16_t>(band.part.top),
          static_cast<std::uint16_t>(band.part.right - band.part.left),
          static_cast<std::uint16_t>(band.part.bottom - band.part.top), ~0u,
          XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_shm_seg_t>(segment_->info()->shmseg), 0);
      xcb_generic_error_t* error = nullptr;
      std::unique_ptr<xcb_shm_get_image_reply_t, XcbFree> reply(
          xcb_shm_get_image_reply(connection, cookie, &error));
      std::unique_ptr<xcb_generic_error_t, XcbFree> owned_error(error);
      if (!reply) return false;
      image->height = band.part.bottom - band.part.top;
      hand_over(band, image, buffer, take);
    }
    return true;
  }

  // The segment made, and each of its pages written once by the server
  // through a capture of the screen's top rows, so that the first capture the
  // user waits for (the first card of a day) pays for no first touch: on a
  // virtual machine each costs more than the copy of its bytes.
  void prepare_capture() {
    const int width = DisplayWidth(display(), DefaultScreen(display()));
    const int height = DisplayHeight(display(), DefaultScreen(display()));
    if (width <= 0 || height <= 0) return;
    const auto rows = static_cast<std::int64_t>(band_rows(static_cast<std::uint32_t>(width)));
    const ScreenRect top{0, 0, width,
                         static_cast<std::int32_t>(std::min<std::int64_t>(height, rows))};
    (void)capture_bands(top, [](const CaptureBand&) {});
  }

  // An image header `width` pixels across that describes the kept segment, `rows` rows high; false
  // when shared memory cannot be used.
  bool shared_ready(unsigned width, std::uint32_t rows) {
    if (shared_image_ && shared_image_->width == static_cast<int>(width) && shared_rows_ == rows) {
      return true;
    }
    Display* d = display();
    const int screen = DefaultScreen(d);
    shared_image_.reset(XShmCreateImage(d, DefaultVisual(d, screen),
                                        static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                        nullptr, nullptr, width, rows));
    if (!shared_image_) return false;
    shared_rows_ = rows;
    const std::size_t bytes = std::size_t(shared_image_->bytes_per_line) * rows;
    if (!segment_ || segment_->size() < bytes) {
      segment_.reset();
      // Of the full size whatever the width, so that a monitor of another
      // width needs no new segment.
      segment_ = KeptSegment::make(display(), std::max(bytes, kSegmentBytes));
    }
    if (!segment_) {
      shared_image_.reset();
      return false;
    }
    if (!segment_->attached()) {
      // A server on another machine cannot reach our memory; it will not
      // manage next time either.
      segment_.reset();
      shared_image_.reset();
      use_shm_ = false;
      return false;
    }
    shared_image_->obdata = reinterpret_cast<char*>(segment_->info());
    shared_image_->data = segment_->info()->shmaddr;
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
