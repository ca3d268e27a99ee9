#include "afx_string.h"

#include <cstdlib>

#include "win_app.h"

CString::~CString() {
    Empty();
}

void CString::Empty() {
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
}

BOOL CString::LoadString(UINT id) {
    Empty();
    // LoadStringA truncates to the buffer without saying so: a text that
    // fills the buffer may have been cut, so try again with twice the room.
    // A string resource holds at most 65535 characters.
    for (int capacity = 256; capacity <= 65536; capacity *= 2) {
        char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
        if (!buffer) return FALSE;
        const int copied = ::LoadStringA(AfxGetInstanceHandle(), id, buffer, capacity);
        if (copied <= 0) {
            std::free(buffer);
            return FALSE;
        }
        if (copied < capacity - 1) {
            data_ = buffer;
            length_ = copied;
            return TRUE;
        }
        std::free(buffer);
    }
    return FALSE;
}
