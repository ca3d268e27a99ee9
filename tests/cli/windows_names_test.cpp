// Names as Windows spells them: the device namespace in every spelling of
// its prefix, and the UTF-16 the names come in.
#include <gtest/gtest.h>

#include <string>

#include "device_name.h"
#include "unicode_text.h"

namespace klarix::cli {

using decorators::InDeviceNamespace;
using decorators::Utf16FromUtf8;
using decorators::Utf8FromUtf16;

namespace {

// `full` is what GetFullPathNameW makes of `given`: it turns / into \ and
// every spelling of \\.\ and \\?\ into those two (but for \\?\ itself,
// which it leaves as it is), and roots \??\ on the current drive.
TEST(DeviceNamespace, EverySpellingOfTheDevicePrefix) {
    struct Case {
        const char* given;
        const char* full;
        bool refused;
    } const cases[] = {
        // The device namespace, whatever the separators.
        {"\\\\.\\C:\\x.reg", "\\\\.\\C:\\x.reg", true},
        {"\\\\./C:/x.reg", "\\\\.\\C:\\x.reg", true},
        {"\\/./C:/x.reg", "\\\\.\\C:\\x.reg", true},
        {"/\\./C:\\x.reg", "\\\\.\\C:\\x.reg", true},
        {"//./C:/x.reg", "\\\\.\\C:\\x.reg", true},
        {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0", true},
        {"//./PhysicalDrive0", "\\\\.\\PhysicalDrive0", true},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x", true},
        {"\\\\.", "\\\\.\\", true},
        {"\\\\?", "\\\\?\\", true},
        {"//?/C:/x.reg", "\\\\?\\C:\\x.reg", true},
        {"\\\\?/C:\\x.reg", "\\\\?\\C:\\x.reg", true},
        {"/\\?\\C:\\x.reg", "\\\\?\\C:\\x.reg", true},
        // The object namespace, passed on as it is.
        {"\\??\\C:\\x.reg", "C:\\??\\C:\\x.reg", true},
        {"/?\?/C:/x.reg", "C:\\??\\C:\\x.reg", true},
        {"\\??\\PhysicalDrive0", "C:\\??\\PhysicalDrive0", true},
        // \\?\ spelled exactly: a drive's or a share's path is a file's.
        {"\\\\?\\C:\\backups\\x.reg", "\\\\?\\C:\\backups\\x.reg", false},
        {"\\\\?\\c:\\x.reg", "\\\\?\\c:\\x.reg", false},
        {"\\\\?\\UNC\\server\\share\\x.reg", "\\\\?\\UNC\\server\\share\\x.reg", false},
        {"\\\\?\\unc\\server\\share\\x.reg", "\\\\?\\unc\\server\\share\\x.reg", false},
        // ... and nothing else.
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.reg",
         "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.reg", true},
        {"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}\\x.reg",
         "\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}\\x.reg", true},
        {"\\\\?\\PhysicalDrive0", "\\\\?\\PhysicalDrive0", true},
        {"\\\\?\\C:", "\\\\?\\C:", true},
        {"\\\\?\\C:/x.reg", "\\\\?\\C:/x.reg", true},
        {"\\\\?\\C:\\a\\..\\x.reg", "\\\\?\\C:\\x.reg", true},
        {"\\\\?\\C:\\.\\x.reg", "\\\\?\\C:\\x.reg", true},
        {"\\\\?\\UNC\\.\\pipe\\x", "\\\\?\\UNC\\.\\pipe\\x", true},
        {"\\\\?\\UNC\\?\\C:\\x", "\\\\?\\UNC\\?\\C:\\x", true},
        {"\\\\?\\UNC\\server", "\\\\?\\UNC\\server", true},
        {"\\\\?\\C:\\backups\\nul.reg", "\\\\?\\C:\\backups\\nul.reg", true},
        // Shares hold files, but for a machine's pipes and mail slots.
        {"\\\\server\\share\\x.reg", "\\\\server\\share\\x.reg", false},
        {"//server/share/x.reg", "\\\\server\\share\\x.reg", false},
        {"\\\\server\\pipe\\x", "\\\\server\\pipe\\x", true},
        {"\\\\localhost\\PIPE\\x", "\\\\localhost\\PIPE\\x", true},
        {"//localhost/mailslot/x", "\\\\localhost\\mailslot\\x", true},
        // Plain paths.
        {"C:\\backups\\x.reg", "C:\\backups\\x.reg", false},
        {"x.reg", "C:\\work\\x.reg", false},
        {"C:\\dir\\.\\x.reg", "C:\\dir\\x.reg", false},
        {"..\\.\\x.reg", "C:\\x.reg", false},
        {"C:\\backups\\nul.reg", "C:\\backups\\nul.reg", true},
        {"nul", "\\\\.\\nul", true},
        // A fullwidth backslash is a character of the name, not a separator.
        {"C:\\bf\\sub\xef\xbc\xbc..\xef\xbc\xbc..\xef\xbc\xbc"
         "escaped.reg",
         "C:\\bf\\sub\xef\xbc\xbc..\xef\xbc\xbc..\xef\xbc\xbc"
         "escaped.reg",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InDeviceNamespace(c.given, c.full), c.refused) << c.given << " -> " << c.full;
    }
}

TEST(UnicodeText, Utf16ToUtf8AndBack) {
    struct Case {
        const char* label;
        std::u16string utf16;
        std::string utf8;
    } const cases[] = {
        {"ASCII", u"check", "check"},
        {"empty", u"", ""},
        {"fullwidth letters", u"\xFF43\xFF48\xFF45\xFF43\xFF4B",
         "\xef\xbd\x83\xef\xbd\x88\xef\xbd\x85\xef\xbd\x83\xef\xbd\x8b"},
        {"Cyrillic", u"\x0440\x0435\x0437\x0435\x0440\x0432",
         "\xd1\x80\xd0\xb5\xd0\xb7\xd0\xb5\xd1\x80\xd0\xb2"},
        {"Latin-1", u"\x00E9t\x00E9", "\xc3\xa9t\xc3\xa9"},
        {"outside the basic plane (a surrogate pair)", u"\xD83D\xDE00", "\xf0\x9f\x98\x80"},
        {"the last code point", u"\xDBFF\xDFFF", "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        std::string utf8 = "left over";
        EXPECT_TRUE(Utf8FromUtf16(c.utf16, &utf8)) << c.label;
        EXPECT_EQ(utf8, c.utf8) << c.label;
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.label;
    }
}

// A lone surrogate has no UTF-8 form: refused, never mapped to another name.
TEST(UnicodeText, LoneSurrogatesAreRefused) {
    for (const std::u16string& text :
         {std::u16string(u"a\xD800"), std::u16string(u"\xDC00z"), std::u16string(u"\xD800\xD800"),
          std::u16string(u"x\xDFFF\xD83D")}) {
        std::string utf8 = "left over";
        EXPECT_FALSE(Utf8FromUtf16(text, &utf8));
        EXPECT_EQ(utf8, "");
    }
}

TEST(UnicodeText, InvalidUtf8BecomesTheReplacementCharacter) {
    EXPECT_EQ(Utf16FromUtf8("a\xff"
                            "b"),
              u"a\xFFFD"
              u"b");
    EXPECT_EQ(Utf16FromUtf8("\xc0\xaf"), u"\xFFFD\xFFFD");            // an overlong slash
    EXPECT_EQ(Utf16FromUtf8("\xed\xa0\x80"), u"\xFFFD\xFFFD\xFFFD");  // an encoded surrogate
}

}  // namespace
}  // namespace klarix::cli
