/* Asks a window to close the way a window manager does.
 * Usage: wm_close WINDOW_ID (DISPLAY names the server). */
#include <stdio.h>
#include <stdlib.h>

#include "x11_close.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "%s: cannot open display\n", argv[0]);
    return 1;
  }
  SendWmDeleteWindow(display, (Window)strtoul(argv[1], NULL, 0));
  XCloseDisplay(display);
  return 0;
}
