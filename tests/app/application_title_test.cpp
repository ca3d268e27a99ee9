/*
 * Checks how ApplicationTitleFromPath makes a title from a program's path, first with room to
 * spare, then with buffers that only just hold the name or are too small for it.
 */
#include "application_title.h"

#include <gtest/gtest.h>

#include <string>

namespace klarix {
namespace {

// The capacity must be from 1 to 260: more would overrun the array, and zero would leave it unset
// before it is read as a string.
std::string TitleOf(const char* path, std::size_t capacity = 260) {
    char title[260];
    ApplicationTitleFromPath(path, title, capacity);
    return title;
}

TEST(ApplicationTitle, FileNameWithoutItsExtension) {
    struct Case {
        const char* path;
        const char* title;
    } const cases[] = {
        {"C:\\Tools\\VorbelKlarix.exe", "VorbelKlarix"},
        {"C:\\Users\\a\\Downloads\\VorbelKlarix (1).exe", "VorbelKlarix (1)"},
        {"C:\\Downloads\\Fix.Me.exe", "Fix.Me"},            // only the last dot
        {"C:\\dir.with.dots\\NoExtension", "NoExtension"},  // a directory's dot is not one
        {"C:\\Tools\\SHOUT.EXE", "SHOUT"},
        {"Z:/tmp/run/Renamed.exe", "Renamed"},  // Wine may hand out slashes
        {"\\\\?\\C:\\very\\long\\path\\x.exe", "x"},
        {"VorbelKlarix.exe", "VorbelKlarix"},  // no directory at all
        {"C:\\Tools\\", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TitleOf(c.path), c.title) << c.path;
}

TEST(ApplicationTitle, CutToTheBufferAndAlwaysTerminated) {
    // Five bytes hold four characters and the terminator.
    EXPECT_EQ(TitleOf("C:\\abcdefgh.exe", 5), "abcd");
    // The exact fit: nothing is lost.
    EXPECT_EQ(TitleOf("C:\\abcd.exe", 5), "abcd");
    EXPECT_EQ(TitleOf("C:\\abcd.exe", 1), "");

    // With no capacity even the terminator must not be written, so a single char shows any stray
    // write.
    char untouched = 'x';
    ApplicationTitleFromPath("C:\\a.exe", &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

}  // namespace
}  // namespace klarix
