// What the C++ library throws when a container or string is misused, for
// klarix.exe, in place of the library's own throw functions. Those build
// std::logic_error and its kin from a message, and with them the library's
// whole old (reference-counted) std::string, std::random_device and the
// instantiated new std::string beside the program's own: 84 KB of a 300 KB
// program. Here the same calls throw exceptions that carry no string. The
// program catches them where it caught the others: a length beyond what can
// be allocated is std::bad_alloc (as std::length_error means the same
// thing here), and every use of a container outside its bounds is a fault of
// the program, reported by klarix_command.cpp's last handler as an
// unexpected failure with exit code 3.
//
// Linked into klarix.exe as an object of its own, so that the linker never
// takes the library's functexcept.o. Every function that object defines is
// defined here, or the first one the program came to need would bring it
// back, and the link would fail on the ones defined twice.
#include <exception>
#include <new>
#include <typeinfo>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp)
namespace std {

[[noreturn]] void __throw_bad_exception() {
    throw bad_exception();
}
[[noreturn]] void __throw_bad_alloc() {
    throw bad_alloc();
}
[[noreturn]] void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}
[[noreturn]] void __throw_bad_cast() {
    throw bad_cast();
}
[[noreturn]] void __throw_bad_typeid() {
    throw bad_typeid();
}
[[noreturn]] void __throw_length_error(const char*) {
    throw bad_alloc();
}
[[noreturn]] void __throw_logic_error(const char*) {
    throw bad_exception();
}
[[noreturn]] void __throw_domain_error(const char*) {
    throw bad_exception();
}
[[noreturn]] void __throw_invalid_argument(const char*) {
    throw bad_exception();
}
[[noreturn]] void __throw_out_of_range(const char*) {
    throw bad_exception();
}
// The library's own signature, variadic as it is.
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {  // NOLINT(cert-dcl50-cpp)
    throw bad_exception();
}
[[noreturn]] void __throw_runtime_error(const char*) {
    throw bad_exception();
}
[[noreturn]] void __throw_range_error(const char*) {
    throw bad_exception();
}
[[noreturn]] void __throw_overflow_error(const char*) {
    throw bad_exception();
}
[[noreturn]] void __throw_underflow_error(const char*) {
    throw bad_exception();
}

}  // namespace std
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp)
