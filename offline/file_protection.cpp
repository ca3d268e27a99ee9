#include "file_protection.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "error_text.h"

namespace klarix::hive {

namespace {

// ntfs-3g's views of the NTFS security descriptor and of the file's
// attribute flags. It does not list them, so they are asked for by name.
constexpr char kNtfsAcl[] = "system.ntfs_acl";
constexpr char kNtfsAttrib[] = "system.ntfs_attrib";
constexpr char kNtfsAttribBigEndian[] = "system.ntfs_attrib_be";
constexpr char kPosixAcl[] = "system.posix_acl_access";

// (ENOTSUP, the file system has no such attributes, is EOPNOTSUPP on Linux.)
bool Absent(int error) {
    return error == ENODATA || error == ENOTSUP;
}

// The value of `name` on `fd`; false if the file has none.
bool ReadAttribute(int fd, const char* name, std::vector<char>* value, int* error) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) {
            *error = Absent(errno) ? 0 : errno;
            return false;
        }
        value->resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {  // ERANGE: it grew meanwhile; ask again
            *error = Absent(errno) ? 0 : errno;
            return false;
        }
    }
}

// The names the file lists that belong to its protection, POSIX ACLs
// included; the listing's own failure is an error only where the file
// system has extended attributes at all.
bool ListedNames(int fd, std::vector<std::string>* names, int* error) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            *error = Absent(errno) ? 0 : errno;
            return *error == 0;
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            *error = errno;
            return false;
        }
    }
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (name.rfind("user.", 0) == 0 || name.rfind("security.", 0) == 0 || name == kPosixAcl) {
            names->push_back(name);
        }
    }
    return true;
}

}  // namespace

bool CopyProtection(int from, int to, const std::string& label, OwnerRule owner,
                    std::string* error) {
    struct stat original {}, made {};
    if (::fstat(from, &original) != 0 || ::fstat(to, &made) != 0) {
        *error = label + ": cannot read its mode, owner and group: " + ErrorText(errno);
        return false;
    }
    if ((made.st_uid != original.st_uid || made.st_gid != original.st_gid) &&
        ::fchown(to, original.st_uid, original.st_gid) != 0 && owner == OwnerRule::Required) {
        *error = label + ": cannot carry over its owner and group: " + ErrorText(errno);
        return false;
    }
    if (::fchmod(to, original.st_mode & 07777) != 0) {
        *error = label + ": cannot carry over its mode: " + ErrorText(errno);
        return false;
    }

    // The ACL after the mode (it sets the mode bits it covers); the NTFS
    // descriptor last, since it may take away the right to change the rest.
    std::vector<std::string> names;
    int failure = 0;
    if (!ListedNames(from, &names, &failure)) {
        *error = label + ": cannot list its extended attributes: " + ErrorText(failure);
        return false;
    }
    names.emplace_back(kNtfsAttrib);
    names.emplace_back(kNtfsAcl);
    std::vector<char> value;
    for (const std::string& name : names) {
        const char* asked = name.c_str();
        bool have = ReadAttribute(from, asked, &value, &failure);
        if (!have && failure == 0 && name == kNtfsAttrib) {
            asked = kNtfsAttribBigEndian;  // some versions have only this form
            have = ReadAttribute(from, asked, &value, &failure);
        }
        if (!have && failure != 0) {
            *error = label + ": cannot read its " + asked + ": " + ErrorText(failure);
            return false;
        }
        if (!have) continue;
        if (::fsetxattr(to, asked, value.data(), value.size(), 0) != 0) {
            *error = label + ": cannot carry over its " + asked + ": " + ErrorText(errno);
            return false;
        }
    }
    return true;
}

}  // namespace klarix::hive
