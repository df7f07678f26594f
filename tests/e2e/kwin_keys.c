/* Types one chord on KWin as a keyboard would, through KWin's fake input
 * protocol: every key named on the command line (Linux key codes) goes
 * down in order, then up in the reverse order. KWin offers the protocol only
 * to a program whose installed desktop entry lists it in
 * X-KDE-Wayland-Interfaces. Exits 0 once KWin has taken every event, 1 when
 * it offers no fake input. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

#define FAKE_INPUT_VERSION 4 /* the first with keyboard_key */

static struct org_kde_kwin_fake_input *fake_input;

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
      version >= FAKE_INPUT_VERSION)
    fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface,
                                  FAKE_INPUT_VERSION);
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

int main(int argc, char **argv) {
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "kwin_keys: no Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!fake_input) {
    fprintf(stderr, "kwin_keys: the compositor offers no fake input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "Ostrel's tests", "typing a shortcut");
  for (int i = 1; i < argc; ++i)
    org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)strtoul(argv[i], NULL, 10),
                                         WL_KEYBOARD_KEY_STATE_PRESSED);
  wl_display_roundtrip(display);
  for (int i = argc - 1; i >= 1; --i)
    org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)strtoul(argv[i], NULL, 10),
                                         WL_KEYBOARD_KEY_STATE_RELEASED);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
