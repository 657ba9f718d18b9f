#include "platform/focus/x11/foreground_query.hpp"

#include <unistd.h>
#include <xcb/res.h>

#include "platform/focus/title_text.hpp"

namespace sorvane::platform::focus::x11 {

WindowQuery::WindowQuery(const Link& link, xcb_window_t w, bool with_title) : link_(link) {
  xcb_connection_t* c = link.conn.get();
  if (with_title) {
    pending_[count_++] = {
        xcb_get_property(c, 0, w, link.atoms.net_wm_name, link.atoms.utf8_string, 0, kPropertyWords).sequence,
        &net_name_};
    pending_[count_++] = {
        xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyWords).sequence,
        &wm_name_};
  }
  pending_[count_++] = {xcb_get_property(c, 0, w, link.atoms.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1).sequence, &net_pid_};
  pending_[count_++] = {
      xcb_get_property(c, 0, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0, 64).sequence, &machine_};
  xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  pending_[count_++] = {xcb_res_query_client_ids(c, 1, &spec).sequence, &res_};
}

bool WindowQuery::window_gone() const {
  for (std::size_t i = 0; i < count_; ++i) {
    const Answer* a = pending_[i].answer;
    if (a != &res_ && a->error && a->error->error_code == XCB_WINDOW) return true;
  }
  return false;
}

std::string WindowQuery::title() const {
  auto* net = net_name_.as<xcb_get_property_reply_t>();
  if (net && net->type == link_.atoms.utf8_string && xcb_get_property_value_length(net) > 0) {
    return title_from_utf8(property_bytes(net));
  }
  auto* wm = wm_name_.as<xcb_get_property_reply_t>();
  if (!wm || wm->type == XCB_NONE) return {};
  if (wm->type == link_.atoms.utf8_string) return title_from_utf8(property_bytes(wm));
  return title_from_latin1(property_bytes(wm));
}

Pid WindowQuery::process(const std::string& hostname) const {
  if (auto* r = res_.as<xcb_res_query_client_ids_reply_t>()) {
    for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4) {
        const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
        if (pid != 0) return pid;
      }
    }
  }
  auto claimed = property_u32(net_pid_.as<xcb_get_property_reply_t>(), XCB_ATOM_CARDINAL);
  if (!claimed) return 0;
  const std::string_view machine = property_bytes(machine_.as<xcb_get_property_reply_t>());
  if (!machine.empty() && machine != hostname) return 0;
  return *claimed;
}

std::string local_hostname() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace sorvane::platform::focus::x11
