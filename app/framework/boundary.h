// Where the system calls the program (the entry point, the dialog
// procedure), nothing may unwind into the system's code. The layer and the
// program are built without exceptions (app/CMakeLists.txt) and allocate only
// with nothrow, so nothing they run can throw; this header is included where
// the system calls in, so that a build with exceptions fails there instead.
#pragma once

#if defined(__cpp_exceptions)
#error "the framework layer is built without exceptions: nothing may unwind into the system"
#endif
