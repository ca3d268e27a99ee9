/*
 * Fills a MemoryRegistry with one state to repair per function and hands the functions out as a
 * labelled table. The planters build in layers: a base such as PlantWormDamage or PlantCleanSystem
 * goes first, then single values are added on top. PutString and PutValue replace a value of the
 * same name in place, so the base has to come before the changes to it. PlantKeysMissing is the
 * exception and uses no base.
 */
#include "repair_cases.h"

#include <string>

#include "command_key_repair.h"
#include "repair_pass.h"
#include "worm_damage.h"

namespace klarix::testing {

namespace {

void PlantPartlyDamaged(MemoryRegistry& r) {
    PlantCleanSystem(r);
    r.PutString(kHkeyClassesRoot, "comfile\\shell\\open\\command", "", kWormCommand);
    // HKEY_CLASSES_ROOT stands for the machine's Software\Classes, so this path reaches the same
    // tree as the line above, with "CLASSES" in another case. The data ends in a blank after the
    // closing quote.
    r.PutString(kHkeyLocalMachine, "Software\\CLASSES\\regfile\\shell\\open\\command", "",
                "regedit.exe \"%1\" ");
    // Text "1", where PlantRunPositions stores the number 1 in the same value.
    r.PutString(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, "1");
    // Variations on the ".exe autorun" ending that the marked values have: upper case, two blanks,
    // and the ending in the name instead of the data.
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Upper", "C:\\x.EXE autorun");
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Spaced", "C:\\x.exe  autorun");
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, ".exe autorun", "C:\\honest.exe");
}

void PlantTextBeyondAscii(MemoryRegistry& r) {
    PlantWormDamage(r);
    // A hex escape takes in every hex digit after it, so the next letter must not be a to f: \xfc
    // stops at the "r", \x80 at the "v".
    r.PutString(kHkeyClassesRoot, "batfile\\shell\\open\\command", "",
                "C:\\Programme\\W\xfcrm\\\x80vil.exe \"%1\" %*");
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "D\xe9marrage\x80",
                "C:\\Programme\\\xc4rger.exe autorun");
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Z\xfcrich", "C:\\Z\xfcrich\\tray.exe");
    // Bytes code page 1252 leaves undefined survive too.
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Undefined\x81\x8d\x8f\x90\x9d", "x");
}

void PlantOddValues(MemoryRegistry& r) {
    PlantWormDamage(r);
    r.PutString(kHkeyClassesRoot, "exefile\\shell\\open\\command", "", "\"%1\" %*", kRegExpandSz);
    r.PutString(kHkeyClassesRoot, "comfile\\shell\\open\\command", "", std::string(74, 'x'));
    r.PutString(kHkeyClassesRoot, "batfile\\shell\\open\\command", "", std::string(75, 'x'));
    r.PutValue(kHkeyClassesRoot, "piffile\\shell\\open\\command", "", kRegSz,
               {'a', 'b', 'c'});  // no terminator
    // Zero bytes, not even a terminator, unlike an empty string stored with one.
    r.PutValue(kHkeyClassesRoot, "scrfile\\shell\\open\\command", "", kRegSz, {});
    r.PutValue(kHkeyClassesRoot, "scrfile\\shell\\open\\command", "Odd", 0x12345678, {1, 2, 3});
    // Two strings, "a" and "b.exe autorun": a reader that stops at the first zero byte sees only
    // "a".
    r.PutValue(kHkeyLocalMachine, kAutorunKeyPath, "Multi", kRegMultiSz,
               {'a', 0, 'b', '.', 'e', 'x', 'e', ' ', 'a', 'u', 't', 'o', 'r', 'u', 'n', 0, 0});
    // The bytes of a marked string; only the type tells it from one.
    r.PutValue(kHkeyLocalMachine, kAutorunKeyPath, "Binary", kRegBinary,
               StringData("x.exe autorun"));
    // 300 + 12 = 312 characters. It goes in last because data over 260 bytes ends the purge, and
    // values behind it would stay.
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "Long", std::string(300, 'y') + ".exe autorun");
}

void PlantManyAutoruns(MemoryRegistry& r) {
    PlantWormDamage(r);
    // i = 0, 3, ... 57 gives 20 marked values, each followed by two unmarked ones.
    for (int i = 0; i < 60; ++i) {
        const std::string name = "Entry" + std::to_string(i);
        r.PutString(kHkeyLocalMachine, kAutorunKeyPath, name,
                    i % 3 == 0 ? "C:\\w" + std::to_string(i) + ".exe autorun" : "C:\\ok.exe");
    }
}

void PlantKeysMissing(MemoryRegistry& r) {
    r.PutString(kHkeyClassesRoot, "exefile\\shell\\open\\command", "", kWormCommand);
    r.CreateKey(kHkeyClassesRoot, "comfile\\shell\\open\\command");  // no default value
}

// Command values of every length around the cell sizes: data of up to 4
// bytes lives in the value record, longer data in a cell of 8-byte steps
// whose room the new command (16 or 34 bytes in UTF-16) fits or not.
void PlantCommandLengths(MemoryRegistry& r) {
    PlantCleanSystem(r);
    // A text of n characters takes 2 * (n + 1) bytes in UTF-16: length 1 gives 4 bytes, 2 gives 6,
    // 7 gives 16 and 16 gives 34.
    const int lengths[] = {0, 1, 2, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 20, 73, 74};
    int row = 0;
    for (const CommandKeyRepair& repair : kRepairTable) {
        // Rows past the eighteenth start over at length 0. Where two rows name the same key, the
        // later length stands.
        const int length = lengths[row++ % (sizeof lengths / sizeof lengths[0])];
        r.PutString(repair.root, repair.path, "", std::string(static_cast<std::size_t>(length), 'w'));
    }
    r.PutString(kHkeyLocalMachine, "Software\\Classes\\exefile\\shell\\open\\command", "Next",
                "a neighbour");
}

// The marked values at every position of the Run key, alone and side by side.
void PlantRunPositions(MemoryRegistry& r) {
    PlantCleanSystem(r);
    r.PutDword(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, 1);
    // Marked runs of 1, 2, 3 and 1 with gaps of 1, 2 and 1 between them, first and last included.
    // Deleting a value moves the later ones down an index. The loop's sizeof counts elements only
    // while each takes one byte.
    const bool marked[] = {true, false, true, true, false, false, true, true, true, false, true};
    for (std::size_t i = 0; i < sizeof marked; ++i) {
        r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "V" + std::to_string(i),
                    marked[i] ? "C:\\w" + std::to_string(i) + ".exe autorun" : "C:\\ok.exe");
    }
}

// Byte i is (i + 1) * seed modulo 256: seed 3 gives 3, 6, 9, and at i = 85 the sum 258 wraps to 2.
// With an odd seed all 256 values occur before the pattern repeats.
std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * seed + seed);
    return bytes;
}

// A big value before, between and after marked ones. Data over 260 bytes
// ends the purge (as it does on Windows), so the ones behind it stay.
void PlantBigBetweenMarked(MemoryRegistry& r) {
    PlantWormDamage(r);
    r.PutValue(kHkeyLocalMachine, kAutorunKeyPath, "BigFirst", kRegBinary, Pattern(40000, 3));
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "worm2", kWormAutorun);
    r.PutValue(kHkeyLocalMachine, kAutorunKeyPath, "BigMiddle", kRegBinary, Pattern(16345, 5));
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "worm3", kWormAutorun);
    r.PutValue(kHkeyCurrentUser, kPolicyKeyPath, "Big", kRegBinary, Pattern(20000, 7));
}

void PlantMarkedThenBig(MemoryRegistry& r) {
    PlantWormDamage(r);
    r.PutString(kHkeyLocalMachine, kAutorunKeyPath, "worm2", kWormAutorun);
    // Put in last, so the purge meets the marked values before the data that ends it.
    r.PutValue(kHkeyLocalMachine, kAutorunKeyPath, "BigLast", kRegBinary, Pattern(50000, 11));
}

// Big values whose last segment is a few bytes past a multiple of 8, in the
// keys the repair changes.
void PlantOddBigSizes(MemoryRegistry& r) {
    PlantWormDamage(r);
    // 16344 is a multiple of 8, so these leave 1, 3, 5, 1 and 0 bytes over; 2 * 16344 + 1 is
    // 32689.
    const std::size_t sizes[] = {2 * 16344 + 1, 2 * 16344 + 3, 16344 + 5, 3 * 16344 + 9, 16344};
    unsigned seed = 1;
    for (std::size_t size : sizes) {
        // The size in the name keeps the values apart, and the seed grows at each put (3, 5, 7,
        // ... 21), so no two share a pattern.
        r.PutValue(kHkeyClassesRoot, "exefile\\shell\\open\\command", "Big" + std::to_string(size),
                   kRegBinary, Pattern(size, seed += 2));
        r.PutValue(kHkeyLocalMachine, kAutorunKeyPath, "Big" + std::to_string(size), kRegBinary,
                   Pattern(size, seed += 2));
    }
}

}  // namespace

const std::vector<RepairCase>& RepairCases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A planter missing from this list is not part of the cases.
    static const std::vector<RepairCase> cases = {
    {"worm damage", PlantWormDamage},
    {"clean system", PlantCleanSystem},
    {"partly damaged", PlantPartlyDamaged},
    {"text beyond ASCII", PlantTextBeyondAscii},
    {"odd types and sizes", PlantOddValues},
    {"many autorun values", PlantManyAutoruns},
    {"keys and values missing", PlantKeysMissing},
    {"command values around the cell sizes", PlantCommandLengths},
    {"marked values in every position", PlantRunPositions},
    {"big values before and between marked ones", PlantBigBetweenMarked},
    {"a big value after marked ones", PlantMarkedThenBig},
    {"big values a few bytes past a segment", PlantOddBigSizes},
    };
    return cases;
}

}  // namespace klarix::testing
