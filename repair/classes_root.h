// HKEY_CLASSES_ROOT is not a key of its own but a view over two: the user's
// own classes (HKEY_CURRENT_USER\Software\Classes) over the machine's
// (HKEY_LOCAL_MACHINE\Software\Classes). Every layer that has to know which
// key a path below it is (a backend that builds the view, a decorator that
// must see a change made under one name through the other) asks this rule.
#pragma once

#include <array>

#include "registry_access.h"

namespace klarix {

// Where classes are kept below each root they are looked up in.
inline constexpr char kClassesKeyPath[] = "Software\\Classes";

// The roots a path below HKEY_CLASSES_ROOT is looked up under (at
// kClassesKeyPath\path), in order: a key the user's classes have is the
// user's, whether or not the machine has one too.
inline constexpr std::array<RegKey, 2> kClassesRootSources = {kHkeyCurrentUser,
                                                              kHkeyLocalMachine};

// What the status of looking for the key under one source means.
enum class ClassesLookup {
    Found,        // this source's key is the one the view shows
    LookFurther,  // not there: the next source decides
    // Neither: a registry link on the way (which no open follows) or a key
    // that could not be read hides whether this source has the key, so which
    // key the view shows is not known.
    NotKnown,
};
ClassesLookup ClassesLookupAfter(RegStatus status);

// Looks for one path through the sources in order: `lookUp(source)` looks
// for it below that root's classes and returns the status. Success sets
// `*source` to the root whose key the view shows; kErrorFileNotFound means no
// source has it; any other status is the one the lookup stopped at.
template <typename LookUp>
RegStatus FindInClassesRoot(LookUp&& lookUp, RegKey* source) {
    for (const RegKey candidate : kClassesRootSources) {
        const RegStatus status = lookUp(candidate);
        switch (ClassesLookupAfter(status)) {
            case ClassesLookup::Found: *source = candidate; return kErrorSuccess;
            case ClassesLookup::LookFurther: break;
            case ClassesLookup::NotKnown: return status;
        }
    }
    return kErrorFileNotFound;
}

}  // namespace klarix
