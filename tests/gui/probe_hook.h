// What winprobe and its hook DLL share: a window's system menu can only be
// read inside the process that owns the window, so winprobe hooks the
// window's thread, posts it kSystemMenuRequest, and the hook, running there,
// writes the menu into a named shared block and signals that it has.
#pragma once

inline constexpr char kSystemMenuRequest[] = "winprobe.read-system-menu";
inline constexpr char kSystemMenuBlock[] = "winprobe.system-menu";
inline constexpr char kSystemMenuDone[] = "winprobe.system-menu-done";
inline constexpr unsigned kSystemMenuBlockSize = 65536;
