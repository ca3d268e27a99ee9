// The Run key changing under the purge's walk, as another process (or the
// worm itself) could change it between two calls: the walk must end, read
// nothing out of bounds (the sanitizer preset runs these too) and delete no
// value whose data it did not see marked.
//
// Out of scope, on purpose: a value whose data is swapped for unmarked data
// between its enumeration and its deletion is deleted. The deletion goes by
// name, as RegDeleteValueA does, and the registry offers no way to delete a
// value only if its data is still what was read; the real registry has the
// same window. The race test below pins that behaviour down so that a change
// to it is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fix_invariants.h"
#include "forwarding_registry.h"
#include "memory_registry.h"
#include "repair_pass.h"
#include "worm_damage.h"

namespace klarix::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool MarkedData(const Bytes& data) {
    return DataText(data).find(kAutorunMarker) != std::string::npos;
}

// Forwards to the in-memory registry and keeps what the walk saw: every
// deletion must name the value the last enumeration returned, with data that
// carried the marker within the bytes returned.
class WalkWitness : public ForwardingRegistry {
public:
    explicit WalkWitness(MemoryRegistry& inner) : ForwardingRegistry(inner), memory_(inner) {}

    struct Deletion {
        std::string name;
        std::optional<StoredValue> inRegistry;  // just before the call
        RegStatus status;
    };
    std::vector<Deletion> deletions;
    std::vector<std::string> violations;
    std::string lastName;

    RegStatus SetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) override {
        violations.push_back(std::string("the purge wrote ") + name);
        return ForwardingRegistry::SetValue(key, name, type, data, size);
    }
    RegStatus EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override {
        const std::uint32_t dataCapacity = *dataSize;
        const RegStatus status =
            ForwardingRegistry::EnumValue(key, index, name, nameChars, type, data, dataSize);
        seen_ = status == kErrorSuccess;
        if (seen_) {
            lastName.assign(name, *nameChars);
            lastData_.assign(data, data + std::min(*dataSize, dataCapacity));
        }
        return status;
    }
    RegStatus DeleteValue(RegKey key, const char* name) override {
        if (!seen_ || lastName != name) {
            violations.push_back(std::string("deleted ") + name +
                                 ", which the last enumeration did not return");
        } else if (!MarkedData(lastData_)) {
            violations.push_back(std::string("deleted ") + name + ", seen unmarked");
        }
        seen_ = false;  // one deletion per look
        Deletion deletion{name, memory_.GetValue(kHkeyLocalMachine, kAutorunKeyPath, name), 0};
        deletion.status = ForwardingRegistry::DeleteValue(key, name);
        deletions.push_back(std::move(deletion));
        return deletions.back().status;
    }

private:
    MemoryRegistry& memory_;  // for reading a value as it was before its deletion
    bool seen_ = false;
    Bytes lastData_;
};

// A Run key with marked values between unmarked ones.
void PlantRunKey(MemoryRegistry& registry, int count) {
    for (int i = 0; i < count; ++i) {
        const bool marked = i % 3 != 1;
        registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "v" + std::to_string(i),
                           marked ? kWormAutorun : kHonestAutorun);
    }
}

void Put(MemoryRegistry& registry, const std::string& name, const std::string& text) {
    registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, name, text);
}

std::vector<StoredValue> RunValues(const MemoryRegistry& registry) {
    return registry.Values(kHkeyLocalMachine, kAutorunKeyPath);
}

int MarkedLeft(const MemoryRegistry& registry) {
    int marked = 0;
    for (const StoredValue& value : RunValues(registry)) marked += MarkedData(value.data);
    return marked;
}

struct Walk {
    MemoryRegistry registry;
    WalkWitness witness{registry};
    // Runs the purge with `hook` called before every registry call.
    void Run(std::function<void(RegistryOperation, std::uint64_t)> hook) {
        registry.ResetCallCounts();
        registry.SetCallHook(std::move(hook));
        PurgeAutorunEntries(witness);
        registry.SetCallHook(nullptr);
    }
    // What every walk must keep to, whatever changed under it.
    void ExpectSound(const std::string& label) const {
        EXPECT_TRUE(witness.violations.empty()) << label << ":\n" << JoinLines(witness.violations);
        EXPECT_EQ(registry.OpenHandleCount(), 0) << label;
        EXPECT_EQ(registry.CallCount(RegistryOperation::OpenKey), 1u) << label;
        EXPECT_EQ(registry.CallCount(RegistryOperation::CloseKey), 1u) << label;
    }
    // For walks whose hook leaves deletions alone: what was deleted was
    // marked in the registry at that moment, not just in what the walk read.
    void ExpectOnlyMarkedValuesDeleted(const std::string& label) const {
        for (const WalkWitness::Deletion& deletion : witness.deletions) {
            if (deletion.status != kErrorSuccess) continue;
            ASSERT_TRUE(deletion.inRegistry) << label << ": " << deletion.name;
            EXPECT_TRUE(MarkedData(deletion.inRegistry->data)) << label << ": " << deletion.name;
        }
    }
};

bool IsEnum(RegistryOperation operation) {
    return operation == RegistryOperation::EnumValue;
}

TEST(WalkChanges, ValuesAddedAheadOfTheWalkAreReachedToo) {
    Walk walk;
    PlantRunKey(walk.registry, 12);
    int added = 0;
    walk.Run([&](RegistryOperation operation, std::uint64_t) {
        if (!IsEnum(operation) || added >= 200) return;
        Put(walk.registry, "new" + std::to_string(added),
            added % 2 ? kHonestAutorun : kWormAutorun);
        ++added;
    });
    walk.ExpectSound("added ahead");
    walk.ExpectOnlyMarkedValuesDeleted("added ahead");
    EXPECT_EQ(MarkedLeft(walk.registry), 0);
    EXPECT_EQ(RunValues(walk.registry).size(), 4u + 100u);  // the unmarked ones, all of them
}

TEST(WalkChanges, ValuesInsertedBehindTheWalkMakeItLookTwiceNotSkip) {
    Walk walk;
    PlantRunKey(walk.registry, 12);
    int inserted = 0;
    walk.Run([&](RegistryOperation operation, std::uint64_t index) {
        if (!IsEnum(operation) || index % 3 != 2 || inserted >= 5) return;
        // Re-creates the key's list with a new unmarked value in front.
        std::vector<StoredValue> values = RunValues(walk.registry);
        for (const StoredValue& value : values) {
            walk.registry.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath, value.name);
        }
        Put(walk.registry, "front" + std::to_string(inserted++), kHonestAutorun);
        for (StoredValue& value : values) {
            walk.registry.PutValue(kHkeyLocalMachine, kAutorunKeyPath, value.name, value.type,
                                   std::move(value.data));
        }
    });
    walk.ExpectSound("inserted behind");
    walk.ExpectOnlyMarkedValuesDeleted("inserted behind");
    EXPECT_EQ(MarkedLeft(walk.registry), 0);
    EXPECT_EQ(RunValues(walk.registry).size(), 4u + 5u);
}

TEST(WalkChanges, ValuesDeletedBehindOrAheadOfTheWalk) {
    for (const bool behind : {true, false}) {
        const std::string label = behind ? "deleted behind" : "deleted ahead";
        Walk walk;
        PlantRunKey(walk.registry, 30);
        std::vector<std::string> removedByOthers;
        walk.Run([&](RegistryOperation operation, std::uint64_t index) {
            if (!IsEnum(operation) || index < 2) return;
            const std::vector<StoredValue> values = RunValues(walk.registry);
            if (values.empty()) return;
            const StoredValue& victim = behind ? values.front() : values.back();
            removedByOthers.push_back(victim.name);
            walk.registry.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath, victim.name);
        });
        walk.ExpectSound(label);
        walk.ExpectOnlyMarkedValuesDeleted(label);
        // Every unmarked value that the other process left alone is still there.
        for (int i = 1; i < 30; i += 3) {
            const std::string name = "v" + std::to_string(i);
            const bool gone = !walk.registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, name);
            const bool removedElsewhere = std::find(removedByOthers.begin(), removedByOthers.end(),
                                                    name) != removedByOthers.end();
            EXPECT_EQ(gone, removedElsewhere) << label << ": " << name;
        }
    }
}

TEST(WalkChanges, TheKeyEmptiedOrDeletedMidWalkEndsIt) {
    for (const bool deleteKey : {false, true}) {
        const std::string label = deleteKey ? "key deleted" : "key emptied";
        Walk walk;
        PlantRunKey(walk.registry, 20);
        walk.Run([&](RegistryOperation operation, std::uint64_t index) {
            if (!IsEnum(operation) || index != 3) return;
            if (deleteKey) {
                walk.registry.RemoveKey(kHkeyLocalMachine, kAutorunKeyPath);
                return;
            }
            for (const StoredValue& value : RunValues(walk.registry)) {
                walk.registry.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath, value.name);
            }
        });
        walk.ExpectSound(label);
        EXPECT_EQ(walk.registry.CallCount(RegistryOperation::EnumValue), 4u) << label;
    }
}

TEST(WalkChanges, AMarkedValueReplacedUnderAnotherNameBeforeItsDeletionSurvives) {
    Walk walk;
    Put(walk.registry, "a", kHonestAutorun);
    Put(walk.registry, "worm", kWormAutorun);
    Put(walk.registry, "b", kHonestAutorun);
    walk.Run([&](RegistryOperation operation, std::uint64_t) {
        if (operation != RegistryOperation::DeleteValue) return;
        // Just after the walk read it: the marked value goes, an unmarked
        // one takes its place in the list.
        walk.registry.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath, walk.witness.lastName);
        Put(walk.registry, "replacement", kHonestAutorun);
    });
    walk.ExpectSound("replaced");
    ASSERT_EQ(walk.witness.deletions.size(), 1u);
    EXPECT_EQ(walk.witness.deletions[0].status, kErrorFileNotFound);
    EXPECT_TRUE(walk.registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "replacement"));
    EXPECT_EQ(RunValues(walk.registry).size(), 3u);
}

TEST(WalkChanges, DataSwappedBetweenEnumerationAndDeletionIsTheRegistrysRace) {
    Walk walk;
    Put(walk.registry, "worm", kWormAutorun);
    walk.Run([&](RegistryOperation operation, std::uint64_t) {
        if (operation == RegistryOperation::DeleteValue) {
            Put(walk.registry, walk.witness.lastName, kHonestAutorun);
        }
    });
    // The walk saw the value marked and deleted it by name; that the data
    // changed in between cannot be seen through the registry's functions.
    walk.ExpectSound("swapped");
    EXPECT_TRUE(RunValues(walk.registry).empty());
}

TEST(WalkChanges, AValueThatChangesSizeBetweenFetchAndRefetch) {
    for (const bool grows : {true, false}) {
        const std::string label = grows ? "grows" : "shrinks";
        Walk walk;
        Put(walk.registry, "first", kHonestAutorun);
        Put(walk.registry, "size", std::string(400, 'x') + kWormAutorun);
        Put(walk.registry, "last", kWormAutorun);
        std::size_t length = 400;
        walk.Run([&](RegistryOperation operation, std::uint64_t index) {
            if (!IsEnum(operation) || index < 2) return;  // the first look at "size" is #1
            const auto value = walk.registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "size");
            if (!value) return;
            if (grows) {
                length *= 2;
                Put(walk.registry, "size", std::string(length, 'x') + kWormAutorun);
            } else {
                Put(walk.registry, "size", kHonestAutorun);
            }
        });
        walk.ExpectSound(label);
        walk.ExpectOnlyMarkedValuesDeleted(label);
        // Growing without end, it is passed over; shrunk to unmarked, it stays.
        // Either way the walk goes on to the value behind it.
        EXPECT_TRUE(walk.registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "size")) << label;
        EXPECT_FALSE(walk.registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "last")) << label;
    }
}

TEST(WalkChanges, RandomChangesBeforeEveryEnumeration) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const std::string label = "seed " + std::to_string(seed);
        std::mt19937 random(seed);
        auto pick = [&](std::size_t n) {
            return static_cast<std::size_t>(random() % static_cast<unsigned>(n));
        };
        auto data = [&]() {
            std::string text(pick(3) == 0 ? 200 + pick(200) : pick(40), 'x');
            if (pick(2)) text.insert(pick(text.size() + 1), kAutorunMarker);
            return text;
        };
        Walk walk;
        walk.registry.CreateKey(kHkeyLocalMachine, kAutorunKeyPath);
        for (std::size_t i = 0, n = pick(20); i < n; ++i) {
            Put(walk.registry, "v" + std::to_string(i), data());
        }
        int changes = 0;
        walk.Run([&](RegistryOperation operation, std::uint64_t) {
            if (!IsEnum(operation) || changes++ >= 300) return;
            const std::vector<StoredValue> values = RunValues(walk.registry);
            switch (pick(5)) {
                case 0:
                case 1: Put(walk.registry, "n" + std::to_string(changes), data()); break;
                case 2:
                    if (!values.empty()) {
                        walk.registry.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath,
                                                  values[pick(values.size())].name);
                    }
                    break;
                case 3:
                    if (!values.empty())
                        Put(walk.registry, values[pick(values.size())].name, data());
                    break;
                default:
                    if (pick(10) == 0) {
                        for (const StoredValue& value : values) {
                            walk.registry.RemoveValue(kHkeyLocalMachine, kAutorunKeyPath,
                                                      value.name);
                        }
                    }
                    break;
            }
        });
        walk.ExpectSound(label);
        walk.ExpectOnlyMarkedValuesDeleted(label);
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace klarix::testing
