// A window of another process for the X11 tests and benchmarks. It maps one
// window, writes its id on standard output and lives until its standard input
// closes.
//   --wm-pid N   _NET_WM_PID to claim (default: its own pid)
//   --active     make it the root window's _NET_ACTIVE_WINDOW
//   --at X,Y,W,H where it goes (default 100,100,200,150)
//   --display D  the server to connect to (default: $DISPLAY)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  long wm_pid = getpid();
  bool active = false;
  const char* display_name = nullptr;
  int x = 100, y = 100, width = 200, height = 150;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--wm-pid") && i + 1 < argc) {
      wm_pid = std::atol(argv[++i]);
    } else if (!std::strcmp(argv[i], "--active")) {
      active = true;
    } else if (!std::strcmp(argv[i], "--display") && i + 1 < argc) {
      display_name = argv[++i];
    } else if (!std::strcmp(argv[i], "--at") && i + 1 < argc) {
      std::sscanf(argv[++i], "%d,%d,%d,%d", &x, &y, &width, &height);
    }
  }

  Display* display = XOpenDisplay(display_name);
  if (!display) return 1;
  const Window root = DefaultRootWindow(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x336699;
  const Window window =
      XCreateWindow(display, root, x, y, width, height, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  XChangeProperty(display, window, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&wm_pid), 1);
  XMapRaised(display, window);
  if (active) {
    const Atom net_active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    long id = static_cast<long>(window);
    XChangeProperty(display, root, net_active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&id), 1);
  }
  XSync(display, False);
  std::printf("%lu\n", static_cast<unsigned long>(window));
  std::fflush(stdout);

  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}
