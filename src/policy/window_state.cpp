// The window-state rules: what a saved record does to a window, in which order, where a saved
// place is kept out of, and which moves the store hears of.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "policy/internal.hpp"
#include "policy/policy.hpp"

namespace quillbox {

bool on_a_monitor(const shell::Rect& frame, const std::vector<shell::Rect>& monitors) {
  // 64-bit sums: a stored place near the end of the 32-bit range must not wrap round.
  const auto overlaps = [](std::int64_t start, std::int64_t length, std::int64_t other_start,
                           std::int64_t other_length) {
    return start < other_start + other_length && other_start < start + length;
  };
  return std::ranges::any_of(monitors, [&](const shell::Rect& monitor) {
    return monitor.width > 0 && monitor.height > 0 &&
           overlaps(frame.x, frame.width, monitor.x, monitor.width) &&
           overlaps(frame.y, frame.height, monitor.y, monitor.height);
  });
}

void apply_saved_window(const shell::SavedWindow& saved, std::uint32_t flags, shell::Window& window,
                        const std::vector<shell::Rect>& monitors) {
  // One step at a time, so that each sees what the one before did.
  const auto step = [&window](auto field, auto value) {
    shell::PlacementChange change;
    change.*field = value;
    window.apply_placement(change);
  };
  using Change = shell::PlacementChange;
  if ((flags & shell::state_decorations) != 0) step(&Change::decorated, saved.decorated);
  if ((flags & shell::state_size) != 0 && saved.width > 0 && saved.height > 0)
    step(&Change::size, std::pair{saved.width, saved.height});
  if ((flags & shell::state_position) != 0) {
    const shell::Placement now = window.placement();
    const auto extent = [](std::uint32_t length) {
      return static_cast<std::int32_t>(std::clamp<std::uint32_t>(length, 1, INT32_MAX));
    };
    const shell::Rect frame{saved.x, saved.y, extent(now.width), extent(now.height)};
    if (now.position_known && on_a_monitor(frame, monitors))
      step(&Change::position, std::pair{saved.x, saved.y});
  }
  if ((flags & shell::state_maximized) != 0 && saved.maximized) step(&Change::maximized, true);
  if ((flags & shell::state_fullscreen) != 0 && saved.fullscreen) step(&Change::fullscreen, true);
  if ((flags & shell::state_visible) != 0 && saved.visible) step(&Change::visible, true);
}

shell::Result<> restore_window(shell::Application& app, shell::WindowStates* store,
                               shell::Window& window, std::uint32_t flags) {
  if (store == nullptr) return std::unexpected("the window-state extension is not attached");
  if (const auto saved = store->get(window.label()))
    apply_saved_window(*saved, flags, window, app.monitors());
  return {};
}

shell::Result<> save_every_window(shell::Application& app, shell::WindowStates* store,
                                  std::uint32_t flags) {
  if (store == nullptr) return std::unexpected("the window-state extension is not attached");
  for (const shell::Window* window : app.windows())
    store->record(window->label(), window->placement(), flags);
  return store->save();
}

void record_move(shell::WindowStates& store, const shell::Window& window) {
  // Only a window in its normal state has a place worth remembering.
  const shell::Placement now = window.placement();
  if (!now.visible || now.minimized || now.maximized || now.fullscreen || !now.position_known)
    return;
  store.moved(window.label(), now.x, now.y);
}

namespace detail {

void restore_new_window(shell::Application& app, shell::WindowStates* store,
                        shell::Window& window) {
  if (auto restored = restore_window(app, store, window, shell::state_all & ~shell::state_visible);
      !restored)
    warn("window state of " + window.label() + " not restored: " + restored.error());
}

}  // namespace detail

}  // namespace quillbox
