/*
 * Runs OnFix on an in-memory registry and checks the message, the moment it is shown and what the
 * repair leaves behind. The table test plants one state of the exefile command key per row, adds a
 * policy value and a marked autorun value, calls OnFix once, then reads the box's record and the
 * registry. The box samples the registry's counters while it is being shown, which is how the
 * order of quick check, message and pass can be proved afterwards.
 */
#include "fix_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_registry.h"
#include "worm_damage.h"

namespace klarix {
namespace {

// Records each message and how much of the repair had run when it was shown.
class RecordingBox : public FixMessageBox {
public:
    explicit RecordingBox(const MemoryRegistry& registry) : registry_(registry) {}
    void Show(const char* text) override {
        messages.emplace_back(text);
        callsBeforeBox = registry_.TotalCalls();
        openHandlesAtBox = registry_.OpenHandleCount();
    }
    std::vector<std::string> messages;
    std::uint64_t callsBeforeBox = 0;
    // Starts at -1 so that the later comparison with 0 cannot pass unless Show really ran.
    int openHandlesAtBox = -1;

private:
    const MemoryRegistry& registry_;
};

constexpr char kRow1Path[] = "exefile\\shell\\open\\command";

TEST(OnFix, MessageForEachOutcomeThenThePass) {
    struct Case {
        const char* label;
        void (*plant)(MemoryRegistry&);
        const char* message;  // null: no box
    } const cases[] = {
        {"AlreadyCorrect",
         [](MemoryRegistry& r) { r.PutString(kHkeyClassesRoot, kRow1Path, "", "\"%1\" %*"); },
         "Registry modification is not required! Install Arvane Antivirus trial version and "
         "scan your system for worm components."},
        {"Restored",
         [](MemoryRegistry& r) { r.PutString(kHkeyClassesRoot, kRow1Path, "", "worm.exe"); },
         "Registry entries fixed successfully. Install Arvane Antivirus trial version and scan "
         "your system for worm components."},
        {"WriteFailed",
         [](MemoryRegistry& r) {
             r.PutString(kHkeyClassesRoot, kRow1Path, "", "worm.exe");
             // Call 0 is the first write, the quick check's. Later writes succeed, so the pass
             // still clears the policy value in this row.
             r.FailCall(RegistryOperation::SetValue, 0, kErrorAccessDenied);
         },
         "Unable to change \"exefile\\shell\\open\\command\\[Default]\""},
        {"NotOpened", [](MemoryRegistry&) {}, nullptr},
        {"NotRead", [](MemoryRegistry& r) { r.CreateKey(kHkeyClassesRoot, kRow1Path); }, nullptr},
    };
    for (const Case& c : cases) {
        MemoryRegistry registry;
        // Gives the pass work that does not depend on the command key, so its run is visible even
        // in the rows where no message appears.
        registry.PutDword(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName, 1);
        registry.PutString(kHkeyLocalMachine, kAutorunKeyPath, "w", testing::kWormAutorun);
        c.plant(registry);
        RecordingBox box(registry);
        OnFix(registry, box);

        if (c.message) {
            // Stops the test here on a mismatch, because the next line indexes the first message.
            ASSERT_EQ(box.messages.size(), 1u) << c.label;
            EXPECT_EQ(box.messages[0], c.message) << c.label;
            // Only the quick check ran before the box, and its key was closed.
            EXPECT_LE(box.callsBeforeBox, 4u) << c.label;
            EXPECT_EQ(box.openHandlesAtBox, 0) << c.label;
        } else {
            EXPECT_TRUE(box.messages.empty()) << c.label;
        }
        // The pass ran in every case, after the box.
        EXPECT_EQ(registry.GetValue(kHkeyCurrentUser, kPolicyKeyPath, kPolicyValueName)->data,
                  std::vector<std::uint8_t>({0, 0, 0, 0}))
            << c.label;
        EXPECT_FALSE(registry.GetValue(kHkeyLocalMachine, kAutorunKeyPath, "w")) << c.label;
        EXPECT_EQ(registry.OpenHandleCount(), 0) << c.label;
    }
}

TEST(OnFix, SecondFixFindsTheKeyCorrect) {
    MemoryRegistry registry;
    testing::PlantWormDamage(registry);
    RecordingBox box(registry);
    OnFix(registry, box);
    // The first call has restored the key, so this quick check reads the correct command and picks
    // the other message.
    OnFix(registry, box);
    ASSERT_EQ(box.messages.size(), 2u);
    EXPECT_EQ(box.messages[0], kMessageFixed);
    EXPECT_EQ(box.messages[1], kMessageNotRequired);
}

}  // namespace
}  // namespace klarix
