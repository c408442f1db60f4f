// Numbers shared by the resource script and the program: icon groups and the
// commands of the main menu.
#pragma once

#define IDI_APP 500
#define IDI_RECORD 9000
#define IDI_CHOOSE_FILE 9001
#define IDI_STOP 9002
#define IDI_PAUSE 9003

#define IDM_SPECIFY_FILENAME 1
#define IDM_START_RECORDING 2
#define IDM_EXIT 3
#define IDM_HOW_TO_USE 4
#define IDM_ABOUT 5
