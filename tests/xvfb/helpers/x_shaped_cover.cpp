// A window over the whole screen with a rectangular hole cut out of its shape,
// as a shaped window (a round clock, a frame with a hole) lies over another:
// what lies under the hole stays in sight. Prints "mapped" once the server has
// mapped it and stays until ended. Usage: x_shaped_cover HOLE_X HOLE_Y HOLE_W HOLE_H
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: x_shaped_cover HOLE_X HOLE_Y HOLE_W HOLE_H\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x_shaped_cover: cannot open the display\n");
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) {
    std::fprintf(stderr, "x_shaped_cover: the server has no shape extension\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const auto width = static_cast<unsigned>(DisplayWidth(display, screen));
  const auto height = static_cast<unsigned>(DisplayHeight(display, screen));
  Window w = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                 BlackPixel(display, screen), BlackPixel(display, screen));
  XRectangle hole{static_cast<short>(std::atoi(argv[1])), static_cast<short>(std::atoi(argv[2])),
                  static_cast<unsigned short>(std::atoi(argv[3])), static_cast<unsigned short>(std::atoi(argv[4]))};
  XShapeCombineRectangles(display, w, ShapeBounding, 0, 0, &hole, 1, ShapeSubtract, Unsorted);
  XSelectInput(display, w, StructureNotifyMask);
  XMapRaised(display, w);
  for (XEvent event; XNextEvent(display, &event) == 0;) {
    if (event.type == MapNotify) break;
  }
  std::printf("mapped\n");
  std::fflush(stdout);
  pause();
  return 0;
}
