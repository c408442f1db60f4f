// What an idle GTK window that wakes fifty times a second costs on this
// machine: a 325 x 140 window with a 20 ms timer whose callback does
// nothing, the way an idle window with a 20 ms timer is woken between its
// ticks. Prints the CPU seconds (user + system) it used per minute once it
// has run for SECONDS (start-up excluded).
//
// Usage: gtk_tick_floor SECONDS   (needs a display)
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double seconds = 0;
  double cpuAtStart = 0;
  gint64 startedAt = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Run run;
  run.seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  g_setenv("GDK_GL", "disable", FALSE);
  if (run.seconds <= 0 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: gtk_tick_floor SECONDS (with a display)\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 325, 140);
  gtk_widget_show_all(window);
  auto doNothing = [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
  g_timeout_add(20, doNothing, nullptr);
  // Measuring starts once the window has settled.
  g_timeout_add(
      1000,
      [](gpointer data) -> gboolean {
        auto* run = static_cast<Run*>(data);
        run->cpuAtStart = CpuSeconds();
        run->startedAt = g_get_monotonic_time();
        g_timeout_add(
            static_cast<guint>(run->seconds * 1000),
            [](gpointer) -> gboolean {
              gtk_main_quit();
              return G_SOURCE_REMOVE;
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      &run);
  gtk_main();
  const double wall = static_cast<double>(g_get_monotonic_time() - run.startedAt) / 1e6;
  std::printf("%.4f\n", (CpuSeconds() - run.cpuAtStart) / (wall / 60));
  return 0;
}
