// A registry held in memory that keeps the RegistryAccess contract the way
// the real one does (Wine's behaviour is the reference), for tests, fuzzing,
// benchmarks and anything else that must run without Windows.
//
// Beyond the contract it can be seeded and inspected directly (without
// counting as calls), counts calls per operation and open handles, fails
// chosen calls, and calls a hook before every operation so that a test can
// change the registry behind the caller's back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry_access.h"
#include "value_list.h"

namespace klarix {

enum class RegistryOperation { OpenKey, QueryValue, SetValue, EnumValue, DeleteValue, CloseKey };
inline constexpr std::size_t kRegistryOperationCount = 6;
const char* RegistryOperationName(RegistryOperation operation);

// Every key with its values, keyed by its full path in lower case
// ("hklm\software\..."), values in the key's own order.
using RegistrySnapshot = std::map<std::string, std::vector<StoredValue>>;

// Text as the 8-bit functions store a string: its bytes and a terminator.
std::vector<std::uint8_t> StringData(std::string_view text);

class MemoryRegistry : public RegistryAccess {
public:
    MemoryRegistry();
    ~MemoryRegistry() override;
    MemoryRegistry(const MemoryRegistry&) = delete;
    MemoryRegistry& operator=(const MemoryRegistry&) = delete;

    // --- Seeding and inspection: never counted, never faulted. ---
    // Seeding and inspection name HKEY_CLASSES_ROOT for the machine's
    // Software\Classes key, as under Wine; an open below it looks in the
    // user's Software\Classes first, as the merged view does (empty unless a
    // test seeds it). HKEY_USERS holds only what is seeded into it.
    void CreateKey(RegKey root, std::string_view path);
    // Creates the key if needed; replaces a value of the same name in place.
    void PutValue(RegKey root, std::string_view path, std::string_view name, std::uint32_t type,
                  std::vector<std::uint8_t> data);
    void PutString(RegKey root, std::string_view path, std::string_view name, std::string_view text,
                   std::uint32_t type = kRegSz);
    void PutDword(RegKey root, std::string_view path, std::string_view name, std::uint32_t number);
    bool RemoveValue(RegKey root, std::string_view path, std::string_view name);
    bool RemoveKey(RegKey root, std::string_view path);
    // Makes root\path (created if needed) a registry link: an open whose
    // path reaches it stops there, as the contract says.
    void MakeLink(RegKey root, std::string_view path);
    // Opening the key asking for any of these rights is refused.
    void DenyAccess(RegKey root, std::string_view path, std::uint32_t rights);
    // Opens as a 32-bit process on 64-bit Windows sees them: below
    // HKEY_LOCAL_MACHINE\Software, but for its shared Classes, a key opened
    // without KEY_WOW64_64KEY is the one under Software\Wow6432Node. Seeding
    // and inspection always name the stored path.
    void RedirectAsWow64(bool redirect) { wow64_ = redirect; }

    bool HasKey(RegKey root, std::string_view path) const;
    std::optional<StoredValue> GetValue(RegKey root, std::string_view path,
                                        std::string_view name) const;
    std::vector<StoredValue> Values(RegKey root, std::string_view path) const;
    RegistrySnapshot Snapshot() const;

    // --- Instrumentation. ---
    int OpenHandleCount() const;
    std::uint64_t CallCount(RegistryOperation operation) const;
    std::uint64_t TotalCalls() const;
    void ResetCallCounts();
    // The call of `operation` with this index (0-based, counted since the last
    // reset) returns `status` and does nothing, except that a failed close
    // still releases the handle: nothing the caller could do would.
    void FailCall(RegistryOperation operation, std::uint64_t callIndex, RegStatus status);
    void ClearFaults();
    using CallHook = std::function<void(RegistryOperation operation, std::uint64_t callIndex)>;
    void SetCallHook(CallHook hook);

    // --- RegistryAccess. ---
    RegStatus OpenKey(RegKey root, const char* subkey, std::uint32_t access, RegKey* out) override;
    RegStatus QueryValue(RegKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                         std::uint32_t* size) override;
    RegStatus SetValue(RegKey key, const char* name, std::uint32_t type, const std::uint8_t* data,
                       std::uint32_t size) override;
    RegStatus EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* nameChars,
                        std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) override;
    RegStatus DeleteValue(RegKey key, const char* name) override;
    RegStatus CloseKey(RegKey key) override;

    struct Node;

private:
    struct OpenHandle {
        std::shared_ptr<Node> node;
        std::uint32_t access;
    };
    struct Fault {
        RegistryOperation operation;
        std::uint64_t callIndex;
        RegStatus status;
    };

    // Counts the call, runs the hook, and reports an injected failure.
    std::optional<RegStatus> BeginCall(RegistryOperation operation);
    std::shared_ptr<Node> RootNode(RegKey root) const;
    std::shared_ptr<Node> FindNode(RegKey root, std::string_view path) const;
    std::shared_ptr<Node> MakeNode(RegKey root, std::string_view path);
    // The key `path` names below HKEY_CLASSES_ROOT, as the merged view shows it.
    RegStatus DescendInClasses(std::string_view path, std::shared_ptr<Node>* node) const;
    // Resolves a handle (a root or an open key) to its node and granted rights.
    bool Resolve(RegKey key, std::shared_ptr<Node>* node, std::uint32_t* access) const;

    std::shared_ptr<Node> machine_;
    std::shared_ptr<Node> user_;
    std::shared_ptr<Node> users_;
    bool wow64_ = false;
    std::map<RegKey, OpenHandle> handles_;
    RegKey nextHandle_ = 0x1000;
    std::array<std::uint64_t, kRegistryOperationCount> calls_{};
    std::vector<Fault> faults_;
    CallHook hook_;
};

}  // namespace klarix
