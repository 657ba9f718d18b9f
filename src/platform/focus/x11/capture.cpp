#include "platform/focus/x11/capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>

#include "platform/focus/capture_rules.hpp"
#include "platform/focus/x11/foreground_query.hpp"
#include "platform/focus/x11/link.hpp"

namespace sorvane::platform::focus::x11 {

namespace {

constexpr auto kRoundBudget = std::chrono::seconds(2);

ScreenshotError skip(std::string_view text) { return ScreenshotError::skipped(std::string(text)); }

Deadline next_deadline() { return std::chrono::steady_clock::now() + kRoundBudget; }

bool has_atom(const xcb_get_property_reply_t* r, xcb_atom_t atom) {
  const auto values = property_u32s(r);
  return std::find(values.begin(), values.end(), atom) != values.end();
}

// Whether pixels of this visual read as 32-bit B, G, R, X little-endian.
bool true_colour_bgrx(const xcb_setup_t* setup, xcb_screen_t* screen, xcb_visualid_t visual) {
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != 24 && d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != visual) continue;
      if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR || v.data->red_mask != 0xFF0000 ||
          v.data->green_mask != 0xFF00 || v.data->blue_mask != 0xFF) {
        return false;
      }
      for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == d.data->depth) return f.data->bits_per_pixel == 32;
      }
      return false;
    }
  }
  return false;
}

// The top-level window (a child of the root) that holds `window`.
std::optional<xcb_window_t> top_level(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
  for (int depth = 0; depth < 64; ++depth) {
    Answer tree;
    Pending p{xcb_query_tree(c, window).sequence, &tree};
    xcb_flush(c);
    if (wait_for(c, std::span(&p, 1), next_deadline()) != WaitResult::answered) return std::nullopt;
    auto* r = tree.as<xcb_query_tree_reply_t>();
    if (!r) return std::nullopt;
    if (r->parent == root) return window;
    window = r->parent;
  }
  return std::nullopt;
}

// Whether a mapped window above `top` overlaps the rectangle (root
// coordinates). Capturing it would show the other window's pixels.
std::optional<bool> covered(xcb_connection_t* c, xcb_window_t root, xcb_window_t top, Rect area) {
  Answer tree;
  Pending p{xcb_query_tree(c, root).sequence, &tree};
  xcb_flush(c);
  if (wait_for(c, std::span(&p, 1), next_deadline()) != WaitResult::answered) return std::nullopt;
  auto* r = tree.as<xcb_query_tree_reply_t>();
  if (!r) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(r);
  const int n = xcb_query_tree_children_length(r);
  const int at = static_cast<int>(std::find(children, children + n, top) - children);
  if (at >= n) return std::nullopt;
  const int above = n - at - 1;
  std::vector<Answer> attrs(static_cast<std::size_t>(above));
  std::vector<Answer> geoms(static_cast<std::size_t>(above));
  std::vector<Pending> pending;
  for (int i = 0; i < above; ++i) {
    const xcb_window_t w = children[at + 1 + i];
    pending.push_back({xcb_get_window_attributes(c, w).sequence, &attrs[static_cast<std::size_t>(i)]});
    pending.push_back({xcb_get_geometry(c, w).sequence, &geoms[static_cast<std::size_t>(i)]});
  }
  xcb_flush(c);
  if (wait_for(c, pending, next_deadline()) != WaitResult::answered) {
    discard_unanswered(c, pending);
    return std::nullopt;
  }
  for (int i = 0; i < above; ++i) {
    auto* a = attrs[static_cast<std::size_t>(i)].as<xcb_get_window_attributes_reply_t>();
    auto* g = geoms[static_cast<std::size_t>(i)].as<xcb_get_geometry_reply_t>();
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
    const std::int64_t l = g->x, t = g->y;
    const std::int64_t rr = l + g->width + 2 * g->border_width, b = t + g->height + 2 * g->border_width;
    if (l < area.right && rr > area.left && t < area.bottom && b > area.top) return true;
  }
  return false;
}

std::optional<CapturedImage> read_pixels_shm(xcb_connection_t* c, xcb_window_t w, const CaptureGeometry& g) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
  if (!ext || !ext->present) return std::nullopt;
  const std::size_t size = static_cast<std::size_t>(g.width) * g.height * 4;
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* mem = ::shmat(id, nullptr, 0);
  if (mem == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return std::nullopt;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(c);
  xcb_shm_attach(c, seg, static_cast<std::uint32_t>(id), 0);
  Answer image;
  Pending p{xcb_shm_get_image(c, w, static_cast<std::int16_t>(g.x), static_cast<std::int16_t>(g.y),
                              static_cast<std::uint16_t>(g.width), static_cast<std::uint16_t>(g.height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0)
                .sequence,
            &image};
  xcb_shm_detach(c, seg);
  xcb_flush(c);
  std::optional<CapturedImage> out;
  if (wait_for(c, std::span(&p, 1), next_deadline()) == WaitResult::answered && image.reply) {
    const CaptureGeometry whole{0, 0, g.width, g.height, g.width, g.height};
    out = crop_bgrx(static_cast<const std::uint8_t*>(mem), size, whole);
  } else {
    discard_unanswered(c, std::span(&p, 1));
  }
  ::shmdt(mem);
  ::shmctl(id, IPC_RMID, nullptr);
  return out;
}

std::optional<CapturedImage> read_pixels(xcb_connection_t* c, xcb_window_t w, const CaptureGeometry& g) {
  Answer image;
  Pending p{xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<std::int16_t>(g.x),
                          static_cast<std::int16_t>(g.y), static_cast<std::uint16_t>(g.width),
                          static_cast<std::uint16_t>(g.height), ~0u)
                .sequence,
            &image};
  xcb_flush(c);
  if (wait_for(c, std::span(&p, 1), next_deadline()) != WaitResult::answered) {
    discard_unanswered(c, std::span(&p, 1));
    return std::nullopt;
  }
  auto* r = image.as<xcb_get_image_reply_t>();
  if (!r) return std::nullopt;
  const CaptureGeometry whole{0, 0, g.width, g.height, g.width, g.height};
  return crop_bgrx(xcb_get_image_data(r), static_cast<std::size_t>(xcb_get_image_data_length(r)), whole);
}

}  // namespace

std::expected<CapturedImage, ScreenshotError> capture_foreground(const std::string& display, const X11Options& options,
                                                                 const std::string& hostname,
                                                                 std::optional<Pid> trigger, Pid own_pid) {
  auto link = open_link(display, options.connect_limit);
  if (!link) return std::unexpected(skip(skip_text::capture_failed));
  xcb_connection_t* c = link->conn.get();

  Answer active;
  Pending first{
      xcb_get_property(c, 0, link->root, link->atoms.net_active_window, XCB_ATOM_WINDOW, 0, 1).sequence, &active};
  xcb_flush(c);
  if (wait_for(c, std::span(&first, 1), next_deadline()) != WaitResult::answered) {
    return std::unexpected(skip(skip_text::capture_failed));
  }
  const auto window = property_u32(active.as<xcb_get_property_reply_t>(), XCB_ATOM_WINDOW);
  if (!window || *window == XCB_NONE || *window == link->root) {
    return std::unexpected(ScreenshotError{ScreenshotError::Kind::no_foreground_window, {}});
  }
  const xcb_window_t w = *window;

  WindowQuery query(*link, w, false);
  Answer wm_state, net_state, type, attrs, geom, origin;
  std::vector<Pending> round(query.pending().begin(), query.pending().end());
  round.push_back({xcb_get_property(c, 0, w, link->atoms.wm_state, link->atoms.wm_state, 0, 2).sequence, &wm_state});
  round.push_back(
      {xcb_get_property(c, 0, w, link->atoms.net_wm_state, XCB_ATOM_ATOM, 0, kPropertyWords).sequence, &net_state});
  round.push_back(
      {xcb_get_property(c, 0, w, link->atoms.net_wm_window_type, XCB_ATOM_ATOM, 0, kPropertyWords).sequence, &type});
  round.push_back({xcb_get_window_attributes(c, w).sequence, &attrs});
  round.push_back({xcb_get_geometry(c, w).sequence, &geom});
  round.push_back({xcb_translate_coordinates(c, w, link->root, 0, 0).sequence, &origin});
  xcb_flush(c);
  if (wait_for(c, round, next_deadline()) != WaitResult::answered) {
    discard_unanswered(c, round);
    return std::unexpected(skip(skip_text::capture_failed));
  }
  const Pid pid = query.window_gone() ? 0 : query.process(hostname);

  WindowFacts facts;
  auto* a = attrs.as<xcb_get_window_attributes_reply_t>();
  facts.visible = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  const auto state = property_u32(wm_state.as<xcb_get_property_reply_t>(), link->atoms.wm_state);
  facts.iconic = (state && *state == 3) ||
                 has_atom(net_state.as<xcb_get_property_reply_t>(), link->atoms.net_wm_state_hidden);
  auto* types = type.as<xcb_get_property_reply_t>();
  facts.shell = has_atom(types, link->atoms.net_wm_window_type_desktop) ||
                has_atom(types, link->atoms.net_wm_window_type_dock);
  if (auto refusal = capture_refusal(trigger, pid, own_pid, facts)) return std::unexpected(*refusal);

  auto* g = geom.as<xcb_get_geometry_reply_t>();
  auto* o = origin.as<xcb_translate_coordinates_reply_t>();
  if (!g || !o) return std::unexpected(skip(skip_text::no_position));
  const Rect rect{o->dst_x, o->dst_y, o->dst_x + g->width, o->dst_y + g->height};
  const Rect screen{0, 0, link->screen->width_in_pixels, link->screen->height_in_pixels};
  CaptureGeometry geometry;
  if (auto refusal = capture_geometry(rect, std::nullopt, screen, geometry)) return std::unexpected(*refusal);

  auto top = top_level(c, link->root, w);
  const Rect area{rect.left + static_cast<std::int32_t>(geometry.x), rect.top + static_cast<std::int32_t>(geometry.y),
                  rect.left + static_cast<std::int32_t>(geometry.x + geometry.width),
                  rect.top + static_cast<std::int32_t>(geometry.y + geometry.height)};
  auto hidden_by = top ? covered(c, link->root, *top, area) : std::nullopt;
  if (!hidden_by) return std::unexpected(skip(skip_text::capture_failed));
  if (*hidden_by) return std::unexpected(skip(skip_text::not_capturable));

  if (!true_colour_bgrx(xcb_get_setup(c), link->screen, a->visual)) {
    return std::unexpected(skip(skip_text::conversion_failed));
  }
  std::optional<CapturedImage> image;
  if (options.use_shm) image = read_pixels_shm(c, w, geometry);
  if (!image) image = read_pixels(c, w, geometry);
  if (!image) return std::unexpected(skip(skip_text::capture_failed));
  return std::move(*image);
}

}  // namespace sorvane::platform::focus::x11
