/* Asks an X window to close the way a window manager does: a
 * WM_DELETE_WINDOW client message. */
#ifndef Q7341_TESTS_X11_CLOSE_H_
#define Q7341_TESTS_X11_CLOSE_H_

#include <X11/Xlib.h>
#include <string.h>

static inline void SendWmDeleteWindow(Display* display, Window window) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

#endif /* Q7341_TESTS_X11_CLOSE_H_ */
