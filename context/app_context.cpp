/*
 * Gives the shared state used by the display code its one definition.
 */
#include "context/app_context.h"

// Handles start null, counters zero.
AppContext g_app;
