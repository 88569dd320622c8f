// Watches the display for top-level windows being mapped and prints one line
// per window, as soon as the server reports it:
//
//   map <CLOCK_MONOTONIC ns> <window id> <width>x<height> <_NET_WM_PID or 0> <name>
//
// The first line is "ready" once the watch is in place. Without a window
// manager every top-level window is a child of the root window, so the
// root's MapNotify events are the windows that appear.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long monotonic_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A window may be gone by the time its properties are read.
static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static unsigned char* property(Display* display, Window window, Atom name, Atom type,
                               unsigned long* count) {
  Atom actual;
  int format;
  unsigned long after;
  unsigned char* data = NULL;
  *count = 0;
  if (XGetWindowProperty(display, window, name, 0, 4096, False, type, &actual, &format, count,
                         &after, &data) != Success) {
    return NULL;
  }
  if (actual == None) {
    if (data) XFree(data);
    *count = 0;
    return NULL;
  }
  return data;
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "map_watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(display);
  Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify || event.xmap.event != root) continue;
    long long at = monotonic_ns();
    Window window = event.xmap.window;

    unsigned long count = 0;
    long pid = 0;
    unsigned char* data = property(display, window, net_wm_pid, XA_CARDINAL, &count);
    if (data && count > 0) pid = (long)*(unsigned long*)data;
    if (data) XFree(data);

    char name[512] = "";
    data = property(display, window, net_wm_name, utf8, &count);
    if (!data) data = property(display, window, XA_WM_NAME, AnyPropertyType, &count);
    if (data) {
      snprintf(name, sizeof name, "%.*s", (int)count, (const char*)data);
      XFree(data);
    }
    for (char* c = name; *c; ++c) {
      if (*c == '\n' || *c == '\r') *c = ' ';
    }

    XWindowAttributes attributes;
    int width = 0, height = 0;
    if (XGetWindowAttributes(display, window, &attributes)) {
      width = attributes.width;
      height = attributes.height;
    }
    printf("map %lld %lu %dx%d %ld %s\n", at, (unsigned long)window, width, height, pid, name);
    fflush(stdout);
  }
}
