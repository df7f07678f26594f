/* What the end-to-end tests and the shell benchmarks cannot ask xdotool:
 * holding a key grab, owning a foreground window, listing windows through
 * window-manager frames and tray sockets, and timing a map to the
 * millisecond from inside one X connection.
 *
 *   x11_probe grab                 hold Ctrl+Shift+Q until killed
 *   x11_probe window TITLE         map a window of this process until killed
 *   x11_probe list                 one line per client, plug or titled window:
 *                                  id viewable x y width height pid xembed title
 *   x11_probe wait-title TITLE S   wait up to S seconds for TITLE to be viewable
 *   x11_probe wait-plug S          wait up to S seconds for an embedded plug
 *   x11_probe shortcut-map TITLE S press and release Ctrl+Shift+Q, then wait
 *                                  for TITLE to be viewable
 *   x11_probe cursor               the pointer's cursor: name xhot yhot width height
 *   x11_probe xsettings DPI        be the desktop's settings manager with Xft/DPI
 *                                  DPI; each line on standard input sets it anew
 *
 * The waits print the CLOCK_MONOTONIC seconds at which the condition held;
 * shortcut-map prints the seconds from the release to the map. A wait that
 * runs out exits 3. "ready" on standard output means a holding mode is set.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { exit_usage = 2, exit_timeout = 3, exit_refused = 4 };
static const long poll_ns = 1000000;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void nap(void) {
  struct timespec t = {0, poll_ns};
  nanosleep(&t, NULL);
}

static int refused;
static int note_error(Display* d, XErrorEvent* e) {
  (void)d;
  if (e->error_code == BadAccess) refused = 1;
  return 0;
}

static Display* open_display(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "x11_probe: cannot open display\n");
    exit(exit_usage);
  }
  /* Windows come and go while the tree is walked; a vanished one is skipped. */
  XSetErrorHandler(note_error);
  return d;
}

static void announce_and_hold(Display* d) {
  puts("ready");
  fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

static void map_and_hold(Display* d, Window w) {
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  announce_and_hold(d);
}

static int grab(void) {
  Display* d = open_display();
  KeyCode q = XKeysymToKeycode(d, XK_q);
  XGrabKey(d, q, ControlMask | ShiftMask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  if (refused) {
    fprintf(stderr, "x11_probe: the grab was refused\n");
    return exit_refused;
  }
  announce_and_hold(d);
  return 0;
}

static int window(const char* title) {
  Display* d = open_display();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 400, 300, 0, 0,
                                 WhitePixel(d, DefaultScreen(d)));
  XStoreName(d, w, title);
  long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char*)&pid, 1);
  map_and_hold(d, w);
  return 0;
}

struct Found {
  Window id;
  int viewable, x, y, width, height;
  long pid;
  int xembed;
  char title[256];
};

typedef int (*Visit)(Display*, const struct Found*, void*);

static long cardinal(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n, rest;
  unsigned char* data = NULL;
  long value = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 2, False, AnyPropertyType, &type,
                         &format, &n, &rest, &data) == Success &&
      data && n > 0 && format == 32)
    value = *(long*)data;
  if (data) XFree(data);
  return value;
}

static void read_title(Display* d, Window w, char* out, size_t size) {
  out[0] = 0;
  XTextProperty text;
  if (XGetWMName(d, w, &text) && text.value) {
    snprintf(out, size, "%s", (char*)text.value);
    XFree(text.value);
  }
}

/* Depth first over the whole tree; stops when the visitor returns non-zero. */
static int walk(Display* d, Window w, Visit visit, void* context) {
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  int stop = 0;
  for (unsigned int i = 0; i < count && !stop; ++i) {
    Window c = children[i];
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, c, &a)) continue;
    struct Found f = {.id = c, .viewable = a.map_state == IsViewable};
    read_title(d, c, f.title, sizeof f.title);
    f.pid = cardinal(d, c, "_NET_WM_PID");
    f.xembed = cardinal(d, c, "_XEMBED_INFO") != -1;
    if (f.title[0] || f.pid != -1 || f.xembed) {
      Window ignored;
      XTranslateCoordinates(d, c, root, 0, 0, &f.x, &f.y, &ignored);
      f.width = a.width;
      f.height = a.height;
      stop = visit(d, &f, context);
    }
    if (!stop) stop = walk(d, c, visit, context);
  }
  if (children) XFree(children);
  return stop;
}

static int print_found(Display* d, const struct Found* f, void* context) {
  (void)d;
  (void)context;
  printf("0x%lx %d %d %d %d %d %ld %d %s\n", f->id, f->viewable, f->x, f->y, f->width, f->height,
         f->pid, f->xembed, f->title);
  return 0;
}

struct TitleSearch {
  const char* title;
  Window id;
};

static int has_title(Display* d, const struct Found* f, void* context) {
  (void)d;
  struct TitleSearch* search = context;
  if (strcmp(f->title, search->title) != 0) return 0;
  search->id = f->id;
  return 1;
}

/* Walking the tree costs several round trips per window, so once the window
 * exists only its own map state is polled. */
static int title_viewable(Display* d, struct TitleSearch* search) {
  if (!search->id) walk(d, DefaultRootWindow(d), has_title, search);
  if (!search->id) return 0;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, search->id, &a)) {
    search->id = 0;
    return 0;
  }
  return a.map_state == IsViewable;
}

static int wait_title(const char* title, double seconds) {
  Display* d = open_display();
  struct TitleSearch search = {title, 0};
  double deadline = now() + seconds;
  while (now() < deadline) {
    if (title_viewable(d, &search)) {
      printf("%.6f\n", now());
      return 0;
    }
    nap();
  }
  return exit_timeout;
}

/* A plug is embedded once its socket has reparented and mapped it. */
static int is_embedded_plug(Display* d, const struct Found* f, void* context) {
  (void)context;
  if (!f->xembed || !f->viewable) return 0;
  Window root, parent, *children = NULL;
  unsigned int count;
  if (!XQueryTree(d, f->id, &root, &parent, &children, &count)) return 0;
  if (children) XFree(children);
  return parent != root;
}

static int wait_for(Display* d, Visit condition, void* context, double seconds) {
  double deadline = now() + seconds;
  while (now() < deadline) {
    XSync(d, False);
    if (walk(d, DefaultRootWindow(d), condition, context)) {
      printf("%.6f\n", now());
      return 0;
    }
    nap();
  }
  return exit_timeout;
}

static int shortcut_map(const char* title, double seconds) {
  Display* d = open_display();
  KeyCode keys[] = {XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Shift_L),
                    XKeysymToKeycode(d, XK_q)};
  struct TitleSearch search = {title, 0};
  if (title_viewable(d, &search)) {
    fprintf(stderr, "x11_probe: %s is already viewable\n", title);
    return exit_usage;
  }
  for (int i = 0; i < 3; ++i) XTestFakeKeyEvent(d, keys[i], True, CurrentTime);
  XSync(d, False);
  XTestFakeKeyEvent(d, keys[2], False, CurrentTime);
  XSync(d, False);
  double released = now();
  XTestFakeKeyEvent(d, keys[1], False, CurrentTime);
  XTestFakeKeyEvent(d, keys[0], False, CurrentTime);
  XSync(d, False);
  double deadline = released + seconds;
  while (now() < deadline) {
    if (title_viewable(d, &search)) {
      printf("%.6f\n", now() - released);
      return 0;
    }
    nap();
  }
  return exit_timeout;
}

/* The cursor as the server shows it: its name when the client gave one
 * ("-" otherwise), its hot spot and its size. */
static int cursor(void) {
  Display* d = open_display();
  XFixesCursorImage* image = XFixesGetCursorImage(d);
  if (!image) return exit_usage;
  printf("%s %d %d %d %d\n", image->name && image->name[0] ? image->name : "-", image->xhot,
         image->yhot, image->width, image->height);
  XFree(image);
  return 0;
}

/* Xft/DPI as a settings manager publishes it: one integer setting of
 * 1024ths of a dot per inch, in this machine's byte order. */
static void publish_dpi(Display* d, Window owner, uint32_t serial, int dpi) {
  static const char name[] = "Xft/DPI";
  const unsigned one = 1;
  const uint32_t count = 1;
  const uint16_t name_length = sizeof name - 1;
  const int32_t value = dpi * 1024;
  unsigned char data[32] = {0};
  data[0] = *(const unsigned char*)&one ? LSBFirst : MSBFirst;
  memcpy(data + 4, &serial, 4);
  memcpy(data + 8, &count, 4);
  memcpy(data + 14, &name_length, 2); /* after the type, 0 for an integer, and a pad */
  memcpy(data + 16, name, name_length);
  memcpy(data + 24, &serial, 4);
  memcpy(data + 28, &value, 4);
  Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(d, owner, settings, settings, 8, PropModeReplace, data, sizeof data);
  XFlush(d);
}

static int xsettings(int dpi) {
  Display* d = open_display();
  Window root = DefaultRootWindow(d);
  Window owner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  uint32_t serial = 0;
  publish_dpi(d, owner, serial, dpi);
  Atom selection = XInternAtom(d, "_XSETTINGS_S0", False);
  XSetSelectionOwner(d, selection, owner, CurrentTime);
  XEvent manager = {0};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(d, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = CurrentTime;
  manager.xclient.data.l[1] = (long)selection;
  manager.xclient.data.l[2] = (long)owner;
  XSendEvent(d, root, False, StructureNotifyMask, &manager);
  XSync(d, False);
  puts("ready");
  fflush(stdout);
  char line[32];
  while (fgets(line, sizeof line, stdin)) publish_dpi(d, owner, ++serial, atoi(line));
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "grab") == 0) return grab();
  if (argc >= 3 && strcmp(argv[1], "window") == 0) return window(argv[2]);
  if (argc >= 2 && strcmp(argv[1], "list") == 0) {
    Display* d = open_display();
    walk(d, DefaultRootWindow(d), print_found, NULL);
    return 0;
  }
  if (argc >= 4 && strcmp(argv[1], "wait-title") == 0) return wait_title(argv[2], atof(argv[3]));
  if (argc >= 3 && strcmp(argv[1], "wait-plug") == 0)
    return wait_for(open_display(), is_embedded_plug, NULL, atof(argv[2]));
  if (argc >= 4 && strcmp(argv[1], "shortcut-map") == 0)
    return shortcut_map(argv[2], atof(argv[3]));
  if (argc >= 2 && strcmp(argv[1], "cursor") == 0) return cursor();
  if (argc >= 3 && strcmp(argv[1], "xsettings") == 0) return xsettings(atoi(argv[2]));
  fprintf(stderr,
          "usage: x11_probe grab | window TITLE | list | wait-title TITLE S | "
          "wait-plug S | shortcut-map TITLE S | cursor | xsettings DPI\n");
  return exit_usage;
}
