// klarix.exe's handler for an exception that nothing catches. main catches
// every exception, so only a broken noexcept promise can end here. This
// stands in for the C++ runtime's default handler, which prints the
// exception's type by name and, linked statically, brings the whole symbol
// demangler (about 45 KB) for that one line; it ends the process the same
// way, through abort, with the same exit code.
#include <cstdlib>

// The name is the runtime's own: defining it here is what replaces it.
namespace __gnu_cxx {

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void __verbose_terminate_handler() {
    std::abort();
}

}  // namespace __gnu_cxx
