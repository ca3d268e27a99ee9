/*
 * Sorts a lookup's status into found, absent here, or unknown, which ends the search.
 */
#include "classes_root.h"

namespace klarix {

ClassesLookup ClassesLookupAfter(RegStatus status) {
    if (status == kErrorSuccess) return ClassesLookup::Found;
    return status == kErrorFileNotFound ? ClassesLookup::LookFurther : ClassesLookup::NotKnown;
}

}  // namespace klarix
