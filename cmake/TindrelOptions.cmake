# Build options and the warnings every target is compiled with.
#
# Warnings are always on; they become errors only when asked for (the test
# script and CI do), so a newer compiler's new warning never breaks a user's
# or a packager's build.

option(TINDREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TINDREL_SANITIZE_THREAD "Build with ThreadSanitizer (for the platform core's tests)" OFF)
option(TINDREL_WERROR "Treat compiler warnings as errors" OFF)
option(TINDREL_BUILD_BENCHMARKS "Build the benchmark's helper programs" OFF)

option(TINDREL_PLATFORM_ONLY
  "Build only the platform core, its test backends and its tests (no GTK, no PulseAudio): the 32-bit check" OFF)

add_compile_options(-Wall -Wextra)
# Clang checks which fields a lock guards (platform/core/thread_safety.h).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
endif()
# 64-bit file offsets on every target, also where off_t is 32 bits by default
# (i386): a WAV file may grow to 4 GiB.
add_compile_definitions(_FILE_OFFSET_BITS=64)
if(TINDREL_WERROR)
  add_compile_options(-Werror)
endif()
if(TINDREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TINDREL_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# BUILD_TESTING (on by default): the tests need GoogleTest and libXtst; with
# it off the program needs only GTK 3, libpulse, X11 and wayland-client.
include(CTest)
