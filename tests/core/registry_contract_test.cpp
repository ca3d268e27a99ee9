// The RegistryAccess contract, run against every backend: the in-memory
// registry natively, and under Wine the real registry as well. Each table row
// names itself in a failure. Out-parameters start as sentinels, and the byte
// just past the data is checked, so that what a call leaves alone is tested
// as closely as what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "contract_backend.h"

namespace klarix::testing {
namespace {

// Put into handles and types before a call, so that a result the call never wrote cannot be taken
// for a real one.
constexpr std::uint32_t kSentinel = 0xdeadbeef;
// Neither zero nor a character used in the test data, so both a stray terminator and a stray data
// byte show up against it.
constexpr std::uint8_t kFill = 0xAB;

using Bytes = std::vector<std::uint8_t>;

// The bytes without a terminator: "abc" gives 3. Terminated gives 4 for the same text. The
// difference matters because the registry stores string values with or without their NUL.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
Bytes Terminated(std::string_view text) {
    Bytes bytes = Text(text);
    bytes.push_back(0);
    return bytes;
}

// One implementation to test. The name becomes part of the test's name, so it must be unique and
// made of characters gtest accepts there; the factory is called anew for each test.
struct BackendParam {
    const char* name;
    std::function<std::unique_ptr<ContractBackend>()> make;
};

// The wrappers for dry run and backup must keep the same contract as the plain memory registry, so
// they run as backends of their own. The last entry depends on the platform the tests are built
// for.
std::vector<BackendParam> Backends() {
    std::vector<BackendParam> backends = {{"memory", MakeMemoryBackend},
                                          {"dryrun", MakeDryRunBackend},
                                          {"backedup", MakeBackedUpBackend}};
#ifdef _WIN32
    backends.push_back({"win32", MakeWin32Backend});
#else
    backends.push_back({"hive", MakeHiveBackend});
#endif
    return backends;
}

// Each test gets its own backend and works below a scratch key through R(), so values planted by
// one test do not have to be reckoned with in another.
class RegistryContract : public ::testing::TestWithParam<BackendParam> {
protected:
    void SetUp() override { backend_ = GetParam().make(); }
    void TearDown() override {
        // A negative count means that the backend cannot tell. Where it can, a test that forgets
        // to close a handle fails here, before the backend is destroyed.
        if (backend_->OpenHandles() >= 0) {
            EXPECT_EQ(backend_->OpenHandles(), 0);
        }
        backend_.reset();
    }

    RegistryAccess& R() { return backend_->Access(); }

    // Opens scratch\subkey; the test closes it.
    RegKey OpenScratch(std::string_view subkey = "", std::uint32_t access = kKeyAllAccess) {
        // Stays 0 if the open fails. The check below is an EXPECT because gtest's ASSERT macros
        // cannot be used in a function that returns a value; the calls that follow then fail in
        // the test itself.
        RegKey key = 0;
        const RegStatus status =
            R().OpenKey(kHkeyCurrentUser, ScratchPath(subkey).c_str(), access, &key);
        EXPECT_EQ(status, kErrorSuccess) << "opening " << ScratchPath(subkey);
        return key;
    }

    std::unique_ptr<ContractBackend> backend_;
};

// --- RegOpenKeyExA ---

TEST_P(RegistryContract, OpenKey) {
    backend_->PlantKey("Exefile\\Shell\\Open\\Command");
    struct Case {
        const char* label;
        const char* subkey;
        RegStatus status;
    } const cases[] = {
        {"existing key", "Exefile\\Shell\\Open\\Command", kErrorSuccess},
        {"other letter case", "EXEFILE\\shell\\OPEN\\command", kErrorSuccess},
        {"a key on the way", "exefile\\shell", kErrorSuccess},
        {"missing leaf", "exefile\\shell\\open\\command\\none", kErrorFileNotFound},
        {"missing middle", "exefile\\none\\open\\command", kErrorFileNotFound},
        {"empty path opens the key itself", "", kErrorSuccess},
    };
    for (const Case& c : cases) {
        // The root of the relative open, so the paths in the table are resolved below an open
        // handle and not from a predefined key.
        RegKey scratch = OpenScratch();
        // Starts nonzero so that the failing rows prove the call itself sets the handle to 0.
        RegKey key = kSentinel;
        EXPECT_EQ(R().OpenKey(scratch, c.subkey, kKeyAllAccess, &key), c.status) << c.label;
        if (c.status == kErrorSuccess) {
            EXPECT_NE(key, 0u) << c.label;
            EXPECT_NE(key, RegKey{kSentinel}) << c.label;
            EXPECT_EQ(R().CloseKey(key), kErrorSuccess) << c.label;
        } else {
            EXPECT_EQ(key, 0u) << c.label << ": a failed open clears the handle";
        }
        R().CloseKey(scratch);
    }
}

TEST_P(RegistryContract, OpenKeyNeverCreates) {
    RegKey key = 0;
    EXPECT_EQ(R().OpenKey(kHkeyCurrentUser, ScratchPath("made").c_str(), kKeyAllAccess, &key),
              kErrorFileNotFound);
    // Asked a second time because a first call that created the key would still have reported it
    // missing; the second would then succeed.
    EXPECT_EQ(R().OpenKey(kHkeyCurrentUser, ScratchPath("made").c_str(), kKeyAllAccess, &key),
              kErrorFileNotFound);
}

// A link is never followed, wherever it lies below the root of the open,
// whatever the rights asked for; the failed open hands out no handle.
TEST_P(RegistryContract, OpenKeyStopsAtALink) {
    backend_->PlantKey("plain\\shell");
    backend_->PlantLink("plain\\linked");
    // Nothing is planted below this link. Opening hop\inner must therefore report the link and not
    // a missing key, which shows that the walk stops at the link.
    backend_->PlantLink("hop");
    struct Case {
        const char* label;
        const char* subkey;
        std::uint32_t access;
        RegStatus status;
    } const cases[] = {
        {"the key is a link", "plain\\linked", kKeyAllAccess, kErrorStoppedOnSymlink},
        {"a link on the way", "hop\\inner", kKeyAllAccess, kErrorStoppedOnSymlink},
        {"a link on the way, asked for reading", "hop\\inner", kKeyQueryValue,
         kErrorStoppedOnSymlink},
        {"the key is a link, asked for writing only", "plain\\linked", kKeySetValue,
         kErrorStoppedOnSymlink},
        {"a link beside the path is no matter", "plain\\shell", kKeyAllAccess, kErrorSuccess},
    };
    for (const Case& c : cases) {
        // Each row runs twice: relative to an open scratch handle, then with the full path from
        // the predefined root. The link has to be noticed in both, at whatever depth it lies.
        for (const bool fromScratch : {true, false}) {
            SCOPED_TRACE(std::string(c.label) +
                         (fromScratch ? ", below an open key" : ", from the root"));
            RegKey scratch = fromScratch ? OpenScratch() : kHkeyCurrentUser;
            const std::string path = fromScratch ? c.subkey : ScratchPath(c.subkey);
            RegKey key = kSentinel;
            EXPECT_EQ(R().OpenKey(scratch, path.c_str(), c.access, &key), c.status);
            if (c.status == kErrorSuccess) {
                EXPECT_EQ(R().CloseKey(key), kErrorSuccess);
            } else {
                EXPECT_EQ(key, 0u);
            }
            // The second round uses the predefined root itself, which was not opened here and is
            // not closed.
            if (fromScratch) R().CloseKey(scratch);
        }
    }
}

TEST_P(RegistryContract, ClassesRootIsTheMachineClassesKey) {
    // Planted below HKLM\Software\Classes, the key is seen under HKCR too.
    RegKey classes = 0;
    // This test leaves the scratch key, since the equivalence of the two roots can be seen only at
    // the real place of the classes key.
    ASSERT_EQ(R().OpenKey(kHkeyLocalMachine, "Software\\Classes", kKeyAllAccess, &classes),
              kErrorSuccess);
    RegKey viaRoot = 0;
    ASSERT_EQ(R().OpenKey(kHkeyClassesRoot, "", kKeyAllAccess, &viaRoot), kErrorSuccess);
    const Bytes data = Terminated("klarix contract");
    // Written through one handle and read through the other. The text has 15 characters and its
    // terminator, so 16 bytes must come back in the 32-byte buffer.
    ASSERT_EQ(R().SetValue(classes, "VorbelKlarixContractTest", kRegSz, data.data(),
                           static_cast<std::uint32_t>(data.size())),
              kErrorSuccess);
    std::uint8_t buffer[32] = {};
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(R().QueryValue(viaRoot, "VorbelKlarixContractTest", nullptr, buffer, &size),
              kErrorSuccess);
    EXPECT_EQ(size, data.size());
    // Removes the value again, as it lies outside the scratch key. The checks between writing and
    // this line are EXPECTs, so a mismatch there does not skip the removal.
    EXPECT_EQ(R().DeleteValue(classes, "VorbelKlarixContractTest"), kErrorSuccess);
    R().CloseKey(viaRoot);
    R().CloseKey(classes);
}

TEST_P(RegistryContract, HandleRightsAreEnforced) {
    backend_->Plant("", "v", kRegDword, Bytes{1, 0, 0, 0});
    // The same value is approached through two handles with different rights. What is allowed
    // depends on what was asked for at the open, not on the key.
    RegKey readOnly = OpenScratch("", kKeyQueryValue);
    const Bytes zero{0, 0, 0, 0};
    EXPECT_EQ(R().SetValue(readOnly, "v", kRegDword, zero.data(), 4), kErrorAccessDenied);
    EXPECT_EQ(R().DeleteValue(readOnly, "v"), kErrorAccessDenied);
    R().CloseKey(readOnly);

    RegKey writeOnly = OpenScratch("", kKeySetValue);
    std::uint8_t data[4] = {};
    std::uint32_t size = sizeof data;
    EXPECT_EQ(R().QueryValue(writeOnly, "v", nullptr, data, &size), kErrorAccessDenied);
    // The right to set a value is enough by itself; a writer need not be able to read what it
    // replaces.
    EXPECT_EQ(R().SetValue(writeOnly, "v", kRegDword, zero.data(), 4), kErrorSuccess);
    R().CloseKey(writeOnly);
}

// --- RegQueryValueExA ---

TEST_P(RegistryContract, QueryValue) {
    struct Case {
        const char* label;
        std::uint32_t storedType;
        Bytes stored;
        const char* name;  // asked for
        // Passed in as the size, the number of bytes the call may write. The real buffer is
        // larger, so writing past this number is detected instead of corrupting the test.
        std::uint32_t capacity;
        RegStatus status;
        std::uint32_t size;  // reported
        // With "abc" stored without a terminator and room for 10, four bytes are written but size
        // says 3. With room for 3 there is no place for the NUL, so just the three bytes are
        // written. Code that trusts the reported size alone cannot tell whether a terminator
        // follows.
        Bytes written;       // the buffer's first bytes afterwards; the rest keeps kFill
    } const cases[] = {
        {"terminated string", kRegSz, Terminated("abc"), "v", 10, kErrorSuccess, 4,
         Terminated("abc")},
        {"unterminated string gets a NUL after it, not counted", kRegSz, Text("abc"), "v", 10,
         kErrorSuccess, 3, Terminated("abc")},
        {"unterminated string filling the buffer stays unterminated", kRegSz, Text("abc"), "v", 3,
         kErrorSuccess, 3, Text("abc")},
        {"unterminated expandable string gets a NUL too", kRegExpandSz, Text("abc"), "v", 10,
         kErrorSuccess, 3, Terminated("abc")},
        {"binary data gets no NUL", kRegBinary, Text("abc"), "v", 10, kErrorSuccess, 3,
         Text("abc")},
        {"embedded NUL kept", kRegSz, Bytes{'a', 0, 'b', 0}, "v", 10, kErrorSuccess, 4,
         Bytes{'a', 0, 'b', 0}},
        {"empty string leaves the buffer alone", kRegSz, Bytes{}, "v", 10, kErrorSuccess, 0,
         Bytes{}},
        {"data one byte too long", kRegSz, Terminated("abcd"), "v", 4, kErrorMoreData, 5, Bytes{}},
        {"74 characters fit 75 bytes", kRegSz, Terminated(std::string(74, 'x')), "v", 75,
         kErrorSuccess, 75, Terminated(std::string(74, 'x'))},
        {"75 characters do not", kRegSz, Terminated(std::string(75, 'x')), "v", 75, kErrorMoreData,
         76, Bytes{}},
        {"dword", kRegDword, Bytes{1, 0, 0, 0}, "v", 4, kErrorSuccess, 4, Bytes{1, 0, 0, 0}},
        {"name in other letter case", kRegDword, Bytes{1, 0, 0, 0}, "V", 4, kErrorSuccess, 4,
         Bytes{1, 0, 0, 0}},
        {"default value by the empty name", kRegSz, Terminated("d"), "", 4, kErrorSuccess, 2,
         Terminated("d")},
        {"missing value", kRegSz, Terminated("abc"), "w", 10, kErrorFileNotFound, kSentinel,
         Bytes{}},
    };
    for (const Case& c : cases) {
        // Planted under "v" whatever the row asks for, except for the default value. Asking for
        // "V" thus tests letter case, and asking for "w" a value that is not there.
        backend_->Plant("q", c.name[0] == '\0' ? "" : "v", c.storedType, c.stored);
        RegKey key = OpenScratch("q");
        std::uint8_t buffer[128];
        std::memset(buffer, kFill, sizeof buffer);
        std::uint32_t type = kSentinel;
        std::uint32_t size = c.capacity;
        const RegStatus status = R().QueryValue(key, c.name, &type, buffer, &size);
        EXPECT_EQ(status, c.status) << c.label;
        if (c.status != kErrorFileNotFound) {
            EXPECT_EQ(type, c.storedType) << c.label;
        }
        // A missing value leaves the size as the caller set it, 10 in that row; the sentinel in
        // the table is not compared. Data that does not fit reports the size needed: "abcd" with
        // its NUL gives 5 for a capacity of 4, and the buffer stays untouched.
        EXPECT_EQ(size, c.status == kErrorFileNotFound ? c.capacity : c.size) << c.label;
        EXPECT_TRUE(std::equal(c.written.begin(), c.written.end(), buffer)) << c.label;
        // Checks the rest of the 128 bytes, from the first one the row does not expect to be
        // written. One report per row is enough, hence the break.
        for (std::size_t i = c.written.size(); i < sizeof buffer; ++i) {
            if (buffer[i] != kFill) {
                ADD_FAILURE() << c.label << ": byte " << i << " was written";
                break;
            }
        }
        R().CloseKey(key);
    }
}

TEST_P(RegistryContract, QueryValueWithoutBufferReportsSize) {
    backend_->Plant("", "v", kRegSz, Terminated("hello"));
    RegKey key = OpenScratch();
    std::uint32_t type = kSentinel;
    // Smaller than the value on purpose. Without a buffer the size passed in is no limit: the call
    // succeeds and reports 6, five letters and the NUL, instead of asking for more room.
    std::uint32_t size = 1;
    EXPECT_EQ(R().QueryValue(key, "v", &type, nullptr, &size), kErrorSuccess);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, kRegSz);
    R().CloseKey(key);
}

// --- RegSetValueExA ---

TEST_P(RegistryContract, SetValue) {
    struct Case {
        const char* label;
        std::uint32_t type;
        // The byte after the count decides in the string rows. "abc" with count 3 and a zero
        // behind it is stored as 4 bytes; with an X behind it, as 3. Binary data is never
        // extended, nor is a count of 0 or a string whose last counted byte is already zero.
        Bytes given;  // the caller's buffer (may run past the count)
        std::uint32_t count;
        Bytes stored;
    } const cases[] = {
        {"string with its terminator", kRegSz, Terminated("\"%1\" %*"), 8, Terminated("\"%1\" %*")},
        {"a forgotten terminator is counted", kRegSz, Terminated("abc"), 3, Terminated("abc")},
        {"no terminator in reach stays unterminated", kRegSz, Text("abcX"), 3, Text("abc")},
        {"binary is stored as given", kRegBinary, Terminated("abc"), 3, Text("abc")},
        {"dword", kRegDword, Bytes{0, 0, 0, 0}, 4, Bytes{0, 0, 0, 0}},
        {"empty string", kRegSz, Bytes{0}, 0, Bytes{}},
        {"zero bytes of a string type", kRegSz, Bytes{0, 0}, 2, Bytes{0, 0}},
    };
    for (const Case& c : cases) {
        RegKey key = OpenScratch();
        // The rows write to the same value one after another, so each also replaces the type and
        // length left by the row before.
        EXPECT_EQ(R().SetValue(key, "v", c.type, c.given.data(), c.count), kErrorSuccess)
            << c.label;
        std::uint8_t buffer[64];
        std::memset(buffer, kFill, sizeof buffer);
        std::uint32_t type = kSentinel;
        std::uint32_t size = sizeof buffer;
        // Has to succeed before the size is used to cut the stored bytes out of the buffer, so a
        // failure ends the test.
        ASSERT_EQ(R().QueryValue(key, "v", &type, buffer, &size), kErrorSuccess) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(Bytes(buffer, buffer + size), c.stored) << c.label;
        R().CloseKey(key);
    }
}

TEST_P(RegistryContract, SetValueReplacesTypeAndData) {
    // Longer than its replacement and of another type: 20 bytes of expandable string against 8 of
    // plain string. Neither the old type nor the tail of the old data may survive.
    backend_->Plant("", "", kRegExpandSz, Terminated("C:\\worm.exe \"%1\" %*"));
    RegKey key = OpenScratch();
    const Bytes generic = Terminated("\"%1\" %*");
    EXPECT_EQ(R().SetValue(key, "", kRegSz, generic.data(), 8), kErrorSuccess);
    std::uint8_t buffer[64];
    std::uint32_t type = kSentinel;
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(R().QueryValue(key, "", &type, buffer, &size), kErrorSuccess);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(Bytes(buffer, buffer + size), generic);
    R().CloseKey(key);
}

// --- RegEnumValueA ---

struct Enumerated {
    RegStatus status;
    std::string name;
    std::uint32_t nameChars;
    std::uint32_t type;
    Bytes data;
    std::uint32_t dataSize;
};

// The capacities are passed on as given and must not exceed the 512 bytes of the local buffers.
// Smaller ones let a test provoke kErrorMoreData without risking the buffers.
Enumerated Enumerate(RegistryAccess& r, RegKey key, std::uint32_t index, std::uint32_t nameCap,
                     std::uint32_t dataCap) {
    char name[512];
    std::uint8_t data[512];
    std::memset(name, kFill, sizeof name);
    std::memset(data, kFill, sizeof data);
    Enumerated e{};
    e.nameChars = nameCap;
    e.dataSize = dataCap;
    e.type = kSentinel;
    e.status = r.EnumValue(key, index, name, &e.nameChars, &e.type, data, &e.dataSize);
    if (e.status == kErrorSuccess) {
        // Built from the reported length, which leaves out the terminator. A count that included
        // it would make the name one character too long and fail the comparison.
        e.name.assign(name, e.nameChars);
        e.data.assign(data, data + e.dataSize);
    }
    return e;
}

TEST_P(RegistryContract, EnumValueSizes) {
    struct Case {
        const char* label;
        std::string name;
        Bytes data;
        // The name needs room for its terminator, the data does not get one: "abcde" fits 6 but
        // not 5, while 260 bytes of data fit exactly 260. When the data is too long, its size
        // reports the 261 needed, but the name count stays at the 260 passed in.
        std::uint32_t nameCap, dataCap;
        RegStatus status;
        std::uint32_t nameChars;  // reported
        std::uint32_t dataSize;   // reported
    } const cases[] = {
        {"both fit", "abcde", Terminated("xyz"), 260, 260, kErrorSuccess, 5, 4},
        {"name fills capacity but for the terminator", "abcde", Terminated("x"), 6, 260,
         kErrorSuccess, 5, 2},
        {"name needs one more character", "abcde", Terminated("x"), 5, 260, kErrorMoreData, 5, 2},
        {"data exactly fits", "n", Terminated(std::string(259, 'd')), 260, 260, kErrorSuccess, 1,
         260},
        {"data one byte too long", "n", Terminated(std::string(260, 'd')), 260, 260, kErrorMoreData,
         260, 261},
        {"empty data", "n", Bytes{}, 260, 260, kErrorSuccess, 1, 0},
    };
    for (const Case& c : cases) {
        // A key of its own for each row, e0, e1 and so on, so the planted value is the one at
        // index 0.
        const std::string subkey = "e" + std::to_string(&c - cases);
        backend_->Plant(subkey, c.name, kRegSz, c.data);
        RegKey key = OpenScratch(subkey);
        const Enumerated e = Enumerate(R(), key, 0, c.nameCap, c.dataCap);
        EXPECT_EQ(e.status, c.status) << c.label;
        EXPECT_EQ(e.nameChars, c.nameChars) << c.label;
        EXPECT_EQ(e.dataSize, c.dataSize) << c.label;
        if (c.status == kErrorSuccess) {
            EXPECT_EQ(e.name, c.name) << c.label;
            EXPECT_EQ(e.data, c.data) << c.label;
            EXPECT_EQ(e.type, kRegSz) << c.label;
        }
        R().CloseKey(key);
    }
}

TEST_P(RegistryContract, EnumValueListsEveryValueOnceThenEnds) {
    const std::set<std::string> names = {"alpha", "Beta", "gamma", ""};
    // Each value holds its own name as data, so a backend that pairs a name with another value's
    // data is caught. The empty name is the default value, which is enumerated like the others.
    for (const std::string& name : names) backend_->Plant("", name, kRegSz, Terminated(name));
    RegKey key = OpenScratch();
    std::set<std::string> seen;
    std::uint32_t index = 0;
    for (;; ++index) {
        const Enumerated e = Enumerate(R(), key, index, 260, 260);
        if (e.status == kErrorNoMoreItems) break;
        ASSERT_EQ(e.status, kErrorSuccess) << "index " << index;
        EXPECT_EQ(e.data, Terminated(e.name)) << "index " << index;
        seen.insert(e.name);
    }
    // The count of steps and the set are needed together: a value listed twice would vanish in the
    // set but raise the index above 4.
    EXPECT_EQ(index, names.size());
    EXPECT_EQ(seen, names);
    // An index far past the end gives the same answer as the first one past it.
    EXPECT_EQ(Enumerate(R(), key, index + 5, 260, 260).status, kErrorNoMoreItems);
    R().CloseKey(key);
}

TEST_P(RegistryContract, DeletingRenumbersTheValuesBehind) {
    for (const char* name : {"a", "b", "c"}) backend_->Plant("", name, kRegSz, Terminated(name));
    RegKey key = OpenScratch();
    // Takes whichever value comes first, as the order of enumeration is not part of what is
    // tested.
    const Enumerated first = Enumerate(R(), key, 0, 260, 260);
    ASSERT_EQ(first.status, kErrorSuccess);
    EXPECT_EQ(R().DeleteValue(key, first.name.c_str()), kErrorSuccess);
    // Index 0 again, not 1: the value behind has moved down. A loop that deletes and then advances
    // its index would skip it.
    const Enumerated next = Enumerate(R(), key, 0, 260, 260);
    ASSERT_EQ(next.status, kErrorSuccess);
    EXPECT_NE(next.name, first.name);
    EXPECT_EQ(Enumerate(R(), key, 1, 260, 260).status, kErrorSuccess);
    EXPECT_EQ(Enumerate(R(), key, 2, 260, 260).status, kErrorNoMoreItems);
    R().CloseKey(key);
}

// A value deleted before the one enumerated last moves that one down too:
// the same index then names the value after it.
TEST_P(RegistryContract, DeletingBeforeTheLastEnumeratedRenumbersIt) {
    for (const char* name : {"a", "b", "c", "d"}) backend_->Plant("", name, kRegSz, Terminated(name));
    RegKey key = OpenScratch();
    const Enumerated first = Enumerate(R(), key, 0, 260, 260);
    const Enumerated third = Enumerate(R(), key, 2, 260, 260);
    const Enumerated fourth = Enumerate(R(), key, 3, 260, 260);
    ASSERT_EQ(first.status, kErrorSuccess);
    ASSERT_EQ(third.status, kErrorSuccess);
    ASSERT_EQ(fourth.status, kErrorSuccess);
    // Goes back to index 2 after index 3 has been read, so that index 2 is the one enumerated last
    // when the deletion comes. A backend that remembers its last position must not answer from it
    // afterwards.
    ASSERT_EQ(Enumerate(R(), key, 2, 260, 260).name, third.name);
    EXPECT_EQ(R().DeleteValue(key, first.name.c_str()), kErrorSuccess);
    // Three values are left. What was at index 3 is now at 2, what was at 2 is at 1, and index 3
    // is past the end.
    EXPECT_EQ(Enumerate(R(), key, 2, 260, 260).name, fourth.name);
    EXPECT_EQ(Enumerate(R(), key, 1, 260, 260).name, third.name);
    EXPECT_EQ(Enumerate(R(), key, 3, 260, 260).status, kErrorNoMoreItems);
    R().CloseKey(key);
}

// --- RegDeleteValueA and RegCloseKey ---

TEST_P(RegistryContract, DeleteValue) {
    backend_->Plant("", "Autorun", kRegSz, Terminated("x"));
    RegKey key = OpenScratch();
    // Deletes in another letter case than the planted name; the second call, with the exact
    // spelling, then proves that the value is gone.
    EXPECT_EQ(R().DeleteValue(key, "AUTORUN"), kErrorSuccess);
    EXPECT_EQ(R().DeleteValue(key, "Autorun"), kErrorFileNotFound);
    std::uint32_t size = 0;
    EXPECT_EQ(R().QueryValue(key, "Autorun", nullptr, nullptr, &size), kErrorFileNotFound);
    R().CloseKey(key);
}

TEST_P(RegistryContract, CloseKey) {
    RegKey key = OpenScratch();
    EXPECT_EQ(R().CloseKey(key), kErrorSuccess);
    // No other key is opened between the two closes, so the number cannot have been handed out
    // again and must be refused, for closing and for reading alike.
    EXPECT_EQ(R().CloseKey(key), kErrorInvalidHandle);
    std::uint32_t size = 0;
    EXPECT_EQ(R().QueryValue(key, "", nullptr, nullptr, &size), kErrorInvalidHandle);
}

INSTANTIATE_TEST_SUITE_P(Backends, RegistryContract, ::testing::ValuesIn(Backends()),
                         [](const ::testing::TestParamInfo<BackendParam>& backend) {
                             return std::string(backend.param.name);
                         });

}  // namespace
}  // namespace klarix::testing
