#pragma once
// The reference of the X11 focus benchmarks: a bare XCB client making the
// requests of one foreground sample (the active window and the idle time,
// then the window's title, process id, machine and client record), each
// answer awaited the plain way.

#include <xcb/res.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sorvane::bench {

class BareSampler {
 public:
  explicit BareSampler(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    active_ = intern("_NET_ACTIVE_WINDOW");
    name_ = intern("_NET_WM_NAME");
    utf8_ = intern("UTF8_STRING");
    pid_ = intern("_NET_WM_PID");
  }
  ~BareSampler() { xcb_disconnect(c_); }
  BareSampler(const BareSampler&) = delete;
  BareSampler& operator=(const BareSampler&) = delete;

  std::uint32_t sample() {
    auto a = xcb_get_property(c_, 0, root_, active_, XCB_ATOM_WINDOW, 0, 1);
    auto i = xcb_screensaver_query_info(c_, root_);
    auto* ar = xcb_get_property_reply(c_, a, nullptr);
    std::free(xcb_screensaver_query_info_reply(c_, i, nullptr));
    const xcb_window_t w = *static_cast<xcb_window_t*>(xcb_get_property_value(ar));
    std::free(ar);
    auto n = xcb_get_property(c_, 0, w, name_, utf8_, 0, 1024);
    auto m = xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    auto p = xcb_get_property(c_, 0, w, pid_, XCB_ATOM_CARDINAL, 0, 1);
    auto h = xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
    xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto r = xcb_res_query_client_ids(c_, 1, &spec);
    std::free(xcb_get_property_reply(c_, n, nullptr));
    std::free(xcb_get_property_reply(c_, m, nullptr));
    std::free(xcb_get_property_reply(c_, p, nullptr));
    std::free(xcb_get_property_reply(c_, h, nullptr));
    std::free(xcb_res_query_client_ids_reply(c_, r, nullptr));
    return w;
  }

 private:
  xcb_atom_t intern(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t active_, name_, utf8_, pid_;
};

}  // namespace sorvane::bench
