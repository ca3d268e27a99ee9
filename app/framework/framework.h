// The dialog framework layer: the classes and calls the program is written
// against, over plain Win32.
#pragma once

#include "afx_string.h"
#include "dc.h"
#include "dialog.h"
#include "menu.h"
#include "message_map.h"
#include "win_app.h"
#include "wnd.h"
