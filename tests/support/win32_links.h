// Registry links on Windows, for tests: made as an attacker makes them
// (REG_OPTION_CREATE_LINK and a SymbolicLinkValue of type REG_LINK), and
// deleted as themselves. Deleting through the ordinary functions would follow
// the link and delete its target instead.
#pragma once

#include <windows.h>

namespace klarix::testing {

// Creates root\path as a link to `target`, a native registry path such as
// L"\\Registry\\Machine\\Software\\Victim". Returns the Win32 status.
LONG CreateRegistryLink(HKEY root, const wchar_t* path, const wchar_t* target);

// Deletes root\path if it is a link; ERROR_FILE_NOT_FOUND if there is none.
LONG DeleteRegistryLink(HKEY root, const wchar_t* path);

}  // namespace klarix::testing
