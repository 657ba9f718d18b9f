// A small desktop program for the focus tests: one window, painted one
// colour, with the properties a real application sets. It prints
// "window <id> pid <pid>" once the window exists and runs until its standard
// input closes.
//
//   focus_test_window --class editor-alpha --title "draft.txt - Editor"
//       [--color RRGGBB] [--size WxH] [--pos X,Y] [--pid N|none]
//       [--latin1-title] [--title-repeat N] [--machine HOST] [--type dock|desktop]
//       [--unmapped] [--iconic] [--direct-color]

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

void set_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, const std::string& value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, 8, value.size(), value.data());
}

}  // namespace

int main(int argc, char** argv) {
  std::string cls = "focus-test", title = "window", pid_arg, machine, type;
  unsigned color = 0x336699, width = 200, height = 150;
  int x = 10, y = 10;
  bool latin1 = false, unmapped = false, iconic = false, direct = false;
  unsigned repeat = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--class") cls = next();
    else if (a == "--title") title = next();
    else if (a == "--color") color = static_cast<unsigned>(std::stoul(next(), nullptr, 16));
    else if (a == "--size") std::sscanf(next().c_str(), "%ux%u", &width, &height);
    else if (a == "--pos") std::sscanf(next().c_str(), "%d,%d", &x, &y);
    else if (a == "--pid") pid_arg = next();
    else if (a == "--machine") machine = next();
    else if (a == "--type") type = next();
    else if (a == "--latin1-title") latin1 = true;
    else if (a == "--title-repeat") repeat = static_cast<unsigned>(std::stoul(next()));
    else if (a == "--unmapped") unmapped = true;
    else if (a == "--iconic") iconic = true;
    else if (a == "--direct-color") direct = true;
  }

  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

  xcb_visualid_t visual = screen->root_visual;
  std::uint8_t depth = XCB_COPY_FROM_PARENT;
  xcb_colormap_t colormap = XCB_NONE;
  if (direct) {
    visual = XCB_NONE;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) {
          visual = v.data->visual_id;
          depth = d.data->depth;
          break;
        }
      }
    }
    if (!visual) {
      std::puts("no-direct-color");
      std::fflush(stdout);
      return 3;
    }
    colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
  }

  const xcb_window_t w = xcb_generate_id(c);
  std::vector<std::uint32_t> values{color, 0};
  std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL;
  if (direct) {
    values.push_back(colormap);
    mask |= XCB_CW_COLORMAP;
  }
  xcb_create_window(c, depth, w, screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values.data());

  std::string full_title;
  for (unsigned i = 0; i < repeat; ++i) full_title += title;
  const std::string wm_class = cls + '\0' + cls + '\0';
  set_text(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class);
  if (latin1) {
    set_text(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, full_title);
  } else {
    set_text(c, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), full_title);
    set_text(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, cls);
  }
  if (pid_arg != "none") {
    const std::uint32_t pid = pid_arg.empty() ? static_cast<std::uint32_t>(::getpid())
                                              : static_cast<std::uint32_t>(std::stoul(pid_arg));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  if (!machine.empty()) set_text(c, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, machine);
  if (!type.empty()) {
    const xcb_atom_t t = atom(c, type == "dock" ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &t);
  }
  if (iconic) {
    const std::uint32_t state[2] = {3, XCB_NONE};
    const xcb_atom_t wm_state = atom(c, "WM_STATE");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wm_state, wm_state, 32, 2, state);
    const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &hidden);
  }
  if (!unmapped) xcb_map_window(c, w);
  // A round trip: the window and its properties exist once this returns.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  std::printf("window %u pid %d\n", w, static_cast<int>(::getpid()));
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
