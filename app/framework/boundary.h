// Where the system calls the program (the entry point, the dialog
// procedure), nothing may unwind into the system's code.
//
// The executable is built without exceptions: nothing it runs can throw, its
// only allocations are nothrow ones. Should the layer be built with
// exceptions, the guard catches whatever a handler lets out and answers
// `fallback` instead.
#pragma once

template <typename Result, typename Body>
Result CallGuarded(Result fallback, Body&& body) noexcept {
#if defined(__cpp_exceptions)
    try {
        return body();
    } catch (...) {
        return fallback;
    }
#else
    (void)fallback;
    return body();
#endif
}
