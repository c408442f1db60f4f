/*
 * Replaces the platform core for the backend's tests: it serves windows, icons and fonts from maps
 * and records reported input instead of acting on it. A test fills the maps through the Add
 * methods, the backend looks records up by handle, and InputsOf picks out what was reported. All
 * of this sits in the one Core that Get returns, so records last across tests until Clear is
 * called.
 */
#include "tests/gtk/fake_core.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/session_end.h"

namespace fake {

Core& Core::Get() {
  static Core core;
  return core;
}

// The handle counter is not restarted, so a handle kept from before Clear does not match a record
// added later.
void Core::Clear() {
  inputs.clear();
  windows.clear();
  icons.clear();
  fonts.clear();
}

platform::Window& Core::AddWindow(platform::ControlKind kind, HWND parent, RECT rect, DWORD style, int id) {
  auto window = std::make_unique<platform::Window>();
  // One counter numbers windows, icons and fonts alike, so a handle of one kind does not equal one
  // of another.
  window->handle = reinterpret_cast<HWND>(next_++);
  window->kind = kind;
  window->parent = parent;
  window->rect = rect;
  window->style = style;
  window->id = id;
  window->visible = (style & WS_VISIBLE) != 0;
  // Moving the unique_ptr into the map leaves the Window itself in place, so the returned
  // reference holds until Forget or Clear removes the record.
  platform::Window& record = *window;
  windows[record.handle] = std::move(window);
  return record;
}

void Core::Forget(HWND hwnd) { windows.erase(hwnd); }

HICON Core::AddIcon(platform::Icon icon) {
  auto handle = reinterpret_cast<HICON>(next_++);
  icons[handle] = std::move(icon);
  return handle;
}

HFONT Core::AddFont(platform::Font font) {
  auto handle = reinterpret_cast<HFONT>(next_++);
  fonts[handle] = std::move(font);
  return handle;
}

std::vector<Input> InputsOf(Input::Kind kind) {
  std::vector<Input> out;
  for (const Input& input : Core::Get().inputs) {
    if (input.kind == kind) out.push_back(input);
  }
  return out;
}

}  // namespace fake

// The core's side of the contract, as the backend sees it.
namespace platform {

// No signals are watched here; a lost display ends the test program.
int WatchSessionEndSignals() { return -1; }
int EndingSignal() { return 0; }
bool ForeignLoopHasWork() { return false; }
void ServeFromForeignLoop() {}
void TakeSessionEndSignals() {}
void EndSessionNow(const std::string& why) {
  std::fprintf(stderr, "display lost: %s\n", why.c_str());
  // _Exit skips the usual closing of streams, so the message is flushed first.
  std::fflush(stderr);
  std::_Exit(1);
}

const Icon* IconFromHandle(HICON icon) {
  auto& icons = fake::Core::Get().icons;
  auto it = icons.find(icon);
  return it == icons.end() ? nullptr : &it->second;
}

const Font* FontFromHandle(HFONT font) {
  auto& fonts = fake::Core::Get().fonts;
  auto it = fonts.find(font);
  return it == fonts.end() ? nullptr : &it->second;
}

Window* WindowFromHandle(HWND hwnd) {
  auto& windows = fake::Core::Get().windows;
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second.get();
}

namespace input {

void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  fake::Core::Get().inputs.push_back({fake::Input::Post, hwnd, message, wParam, lParam, {}, false});
}

void TextEdited(HWND hwnd, const std::string& text) {
  fake::Core::Get().inputs.push_back({fake::Input::TextEdited, hwnd, 0, 0, 0, text, false});
}

void FocusMoved(HWND hwnd) {
  fake::Core::Get().inputs.push_back({fake::Input::FocusMoved, hwnd, 0, 0, 0, {}, false});
}

void Invalidate(HWND hwnd) {
  fake::Core::Get().inputs.push_back({fake::Input::Invalidate, hwnd, 0, 0, 0, {}, false});
}

void Minimized(HWND hwnd, bool minimized) {
  // The final flag carries the minimized state; the other input functions leave it false.
  fake::Core::Get().inputs.push_back({fake::Input::Minimized, hwnd, 0, 0, 0, {}, minimized});
}

}  // namespace input
}  // namespace platform
