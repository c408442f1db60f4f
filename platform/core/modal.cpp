// Modal boxes and dialogs: the message box and the Save As dialog, each with
// a modal loop that keeps serving the queue while it is up.
//
// Implements: MessageBoxA (the owner's top-level window is disabled while
// the box is up; "\n\r" and "\r\n" become one line break), GetSaveFileNameA
// (filters, filter index both ways, the caller's buffer as initial name,
// name and extension offsets, the file-title buffer) and
// CommDlgExtendedError. A WM_QUIT met in a modal loop takes the box off the
// screen, ends it as if it were cancelled and is posted again for the loop
// outside.
// Leaves out: the OFN_* flags (the backend's dialog behaves as the program
// asks for: no overwrite question, the folder must exist), custom filters,
// hooks, templates, lpstrInitialDir, lpstrDefExt, and message box types
// beyond what the backend offers.
#include "platform/core/modal.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/backend_access.h"
#include "platform/core/message_queue.h"
#include "platform/core/reset_hooks.h"
#include "platform/core/window_table.h"

namespace platform {
namespace {

constexpr DWORD kErrorStructSize = 0x0001;      // CDERR_STRUCTSIZE
constexpr DWORD kErrorInitialization = 0x0002;  // CDERR_INITIALIZATION

DWORD dialogError = 0;

void ForgetDialogError() { dialogError = 0; }
ResetHook resetDialogError{&ForgetDialogError};

// The texts of the message boxes up now, innermost last.
std::vector<std::string>& BoxTexts() {
  static std::vector<std::string>& texts = *new std::vector<std::string>;
  return texts;
}

template <typename Answer>
struct ModalState {
  bool done = false;
  Answer answer{};
};

// Disables the owner's top-level window, shows the box through `show`, and
// serves the queue until the box has answered. False when a WM_QUIT ended
// the loop first; the quit is posted again.
template <typename Answer, typename Show>
bool RunModal(WindowBackend& backend, HWND owner, std::shared_ptr<ModalState<Answer>> state, Show show) {
  const Window* top = TopLevelOf(owner);
  const HWND disabled = top != nullptr && top->enabled ? top->handle : nullptr;
  if (disabled != nullptr) EnableWindow(disabled, FALSE);

  show([state](Answer answer) {
    if (state->done) return;
    state->answer = std::move(answer);
    state->done = true;
  });
  std::optional<int> quitCode;
  while (!state->done) {
    MSG msg;
    if (!WaitForMessage(MessageFilter{}, &msg, &state->done)) break;
    if (msg.message == WM_QUIT) {
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (!state->done) backend.CloseModal();
  if (disabled != nullptr && IsWindow(disabled)) EnableWindow(disabled, TRUE);
  if (quitCode) {
    PostQuitMessage(*quitCode);
    return false;
  }
  return true;
}

std::string JoinLineBreaks(const char* text) {
  std::string joined;
  for (const char* p = text; *p != '\0'; ++p) {
    if ((p[0] == '\n' && p[1] == '\r') || (p[0] == '\r' && p[1] == '\n')) {
      joined += '\n';
      ++p;
    } else {
      joined += *p;
    }
  }
  return joined;
}

// The (description, pattern) pairs of a list of NUL-terminated strings ended
// by an empty one.
std::vector<std::pair<std::string, std::string>> ParseFilters(const char* list) {
  std::vector<std::pair<std::string, std::string>> filters;
  if (list == nullptr) return filters;
  while (*list != '\0') {
    std::string description = list;
    list += description.size() + 1;
    if (*list == '\0') break;
    std::string pattern = list;
    list += pattern.size() + 1;
    filters.emplace_back(std::move(description), std::move(pattern));
  }
  return filters;
}

void CopyWithNul(const std::string& text, char* buffer) {
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

}  // namespace

const std::string& MessageBoxTextAsPassed() {
  static const std::string none;
  return BoxTexts().empty() ? none : BoxTexts().back();
}

}  // namespace platform

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using namespace platform;
  WindowBackend& backend = OpenBackend();
  MessageBoxRequest request;
  request.owner = owner;
  request.text = JoinLineBreaks(text != nullptr ? text : "");
  request.caption = caption != nullptr ? caption : "Error";
  request.type = type;

  auto state = std::make_shared<ModalState<int>>();
  BoxTexts().emplace_back(text != nullptr ? text : "");
  const bool answered = RunModal<int>(backend, owner, state, [&](std::function<void(int)> done) {
    backend.ShowMessageBox(request, std::move(done));
  });
  BoxTexts().pop_back();
  if (!answered) return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL;
  return state->answer;
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) {
  using namespace platform;
  if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
    dialogError = kErrorStructSize;
    return FALSE;
  }
  if (ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
    dialogError = kErrorInitialization;
    return FALSE;
  }
  WindowBackend& backend = OpenBackend();
  SaveDialogRequest request;
  request.owner = ofn->hwndOwner;
  request.filters = ParseFilters(ofn->lpstrFilter);
  request.filterIndex = ofn->nFilterIndex == 0 ? 1 : static_cast<int>(ofn->nFilterIndex);
  if (request.filterIndex > static_cast<int>(request.filters.size())) request.filterIndex = 1;
  request.initialPath.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
  request.title = ofn->lpstrTitle != nullptr ? ofn->lpstrTitle : "";

  using Answer = std::optional<SaveDialogResult>;
  auto state = std::make_shared<ModalState<Answer>>();
  const bool answered = RunModal<Answer>(
      backend, ofn->hwndOwner, state,
      [&](std::function<void(Answer)> done) { backend.ShowSaveDialog(request, std::move(done)); });
  dialogError = 0;
  if (!answered || !state->answer) return FALSE;

  const SaveDialogResult& result = *state->answer;
  if (result.path.size() > ofn->nMaxFile - 1) {
    dialogError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  CopyWithNul(result.path, ofn->lpstrFile);
  ofn->nFilterIndex = static_cast<DWORD>(result.filterIndex);
  const size_t slash = result.path.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = result.path.rfind('.');
  ofn->nFileOffset = static_cast<WORD>(nameAt);
  ofn->nFileExtension =
      static_cast<WORD>(dot != std::string::npos && dot >= nameAt ? dot + 1 : result.path.size());
  if (ofn->lpstrFileTitle != nullptr && ofn->nMaxFileTitle > 0) {
    const std::string name = result.path.substr(nameAt);
    if (name.size() < ofn->nMaxFileTitle) CopyWithNul(name, ofn->lpstrFileTitle);
  }
  return TRUE;
}

DWORD CommDlgExtendedError() { return platform::dialogError; }
