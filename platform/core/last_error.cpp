// The last-error value.
//
// Implements: GetLastError, SetLastError, for the one thread there is.
#include "platform/core/reset_hooks.h"

namespace platform {
namespace {

DWORD lastError = ERROR_SUCCESS;

void ForgetLastError() { lastError = ERROR_SUCCESS; }
ResetHook resetLastError{&ForgetLastError};

}  // namespace
}  // namespace platform

DWORD GetLastError() { return platform::lastError; }

void SetLastError(DWORD error) { platform::lastError = error; }
