/*
 * Defines the one application context that other code reaches as g_app.
 */
#include "shell/app_context.h"

AppContext g_app;
