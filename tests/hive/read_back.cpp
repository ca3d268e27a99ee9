// Reads a hive the tool wrote, and the file it started from, with libregf
// and with hivex, for the script tests:
//   read_back BEFORE AFTER
// prints what changed (see Describe: "key: PATH", "value: PATH<TAB>NAME")
// and every fault ("fault: ..."); exits 1 if there is a fault, 2 on misuse.
#include <iostream>

#include "independent_readers.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: read_back BEFORE AFTER\n";
        return 2;
    }
    const klarix::testing::ReadBack readBack = klarix::testing::CompareIndependently(argv[1], argv[2]);
    std::cout << klarix::testing::Describe(readBack);
    return readBack.faults.empty() ? 0 : 1;
}
