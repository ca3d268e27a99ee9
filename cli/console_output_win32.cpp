#include <windows.h>

#include "console_output.h"
#include "unicode_text.h"

namespace klarix::cli {

using decorators::Utf16FromUtf8;

namespace {

// Past this much, what is pending goes out without waiting to be flushed.
constexpr std::size_t kMostPending = 64 * 1024;
// WriteConsoleW's buffer comes from a heap of 64 KB shared with the
// console (older Windows): written in pieces well below that.
constexpr std::size_t kConsoleChunk = 8 * 1024;

void WriteConsoleText(HANDLE console, const std::string& text) {
    const std::u16string wide = Utf16FromUtf8(text);
    std::size_t at = 0;
    while (at < wide.size()) {
        std::size_t count = wide.size() - at < kConsoleChunk ? wide.size() - at : kConsoleChunk;
        // Never half of a surrogate pair at the end of a piece.
        if (at + count < wide.size() && wide[at + count - 1] >= 0xD800 &&
            wide[at + count - 1] <= 0xDBFF) {
            --count;
        }
        DWORD written = 0;
        if (!::WriteConsoleW(console, reinterpret_cast<const wchar_t*>(wide.data() + at),
                             static_cast<DWORD>(count), &written, nullptr) ||
            written == 0) {
            return;  // nothing more can be shown
        }
        at += written;
    }
}

void WriteBytes(HANDLE file, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        DWORD written = 0;
        if (!::WriteFile(file, text.data() + at, static_cast<DWORD>(text.size() - at), &written,
                         nullptr) ||
            written == 0) {
            return;  // a closed pipe: nobody is reading
        }
        at += written;
    }
}

}  // namespace

ConsoleOutput::ConsoleOutput(unsigned long standardHandle, Flushing flushing)
    : handle_(::GetStdHandle(standardHandle)), console_(false), flushing_(flushing) {
    if (handle_ == INVALID_HANDLE_VALUE) handle_ = nullptr;  // none: nothing is written
    DWORD mode = 0;
    console_ = handle_ && ::GetConsoleMode(handle_, &mode);
}

ConsoleOutput::~ConsoleOutput() {
    flush();
}

void ConsoleOutput::Write(std::string_view text) {
    bool lineEnded = false;
    for (char c : text) {
        if (c == '\n') {
            pending_ += '\r';
            lineEnded = true;
        }
        pending_ += c;
    }
    if ((lineEnded && flushing_ == Flushing::EachLine) || pending_.size() >= kMostPending) flush();
}

void ConsoleOutput::flush() {
    if (pending_.empty()) return;
    if (handle_) {
        if (console_) {
            WriteConsoleText(handle_, pending_);
        } else {
            WriteBytes(handle_, pending_);
        }
    }
    pending_.clear();
}

}  // namespace klarix::cli
