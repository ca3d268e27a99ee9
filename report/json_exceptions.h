// How the JSON library throws in the Windows build, put ahead of every source
// that uses it (klarix_json, report/CMakeLists.txt), so that all of them
// compile its templates alike. Its own exceptions carry a std::runtime_error, which
// would link in the C++ library's whole old std::string. The report is only
// ever built and written (invalid UTF-8 replaced), never parsed, so the
// library throws only on a fault of the program's own: std::bad_exception,
// reported as an unexpected failure, says as much.
#pragma once

#include <exception>

#define JSON_THROW_USER(exception) throw std::bad_exception()
