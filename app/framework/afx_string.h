// CString: an 8-bit text that owns its buffer, with just what the program
// asks of it: loading a string resource and reading the text back.
#pragma once

#include "windows_api.h"

class CString {
public:
    CString() = default;
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
    ~CString();

    // Loads string resource `id` of the program. False, and the text empty,
    // when there is no such string or no memory for it.
    BOOL LoadString(UINT id);

    int GetLength() const { return length_; }
    BOOL IsEmpty() const { return length_ == 0; }
    operator LPCSTR() const { return data_ ? data_ : ""; }

private:
    void Empty();

    char* data_ = nullptr;
    int length_ = 0;
};
