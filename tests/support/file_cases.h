// Paths that a tool is given and must refuse, or take, as they stand: a
// regular file, /dev/null, a FIFO, a folder, symbolic links, among them
// those in a shared folder like /tmp; and what a test compares to see that
// a refused one was left exactly as it was.
#pragma once

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "folder.h"

namespace vostrel_test {

// What is seen of a path: its kind and, through links, its target's mode,
// owner, times and bytes.
struct FileState {
    bool there = false;
    mode_t link_kind = 0;
    struct stat target = {};
    std::string bytes;

    bool operator==(const FileState &other) const {
        return there == other.there && link_kind == other.link_kind && target.st_mode == other.target.st_mode &&
               target.st_uid == other.target.st_uid && target.st_size == other.target.st_size &&
               target.st_mtim.tv_sec == other.target.st_mtim.tv_sec &&
               target.st_mtim.tv_nsec == other.target.st_mtim.tv_nsec && bytes == other.bytes;
    }
};

// The bytes of the file at path ("" when there is none).
inline std::string FileText(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The permission bits of what path leads to.
inline mode_t ModeOf(const std::string &path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

inline FileState StateOf(const std::string &path) {
    FileState state;
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) return state;
    state.there = true;
    state.link_kind = link.st_mode & S_IFMT;
    if (stat(path.c_str(), &state.target) == 0 && S_ISREG(state.target.st_mode)) state.bytes = FileText(path);
    return state;
}

// A user other than the tests' own, and whether the test may give files
// to it (only root may).
constexpr uid_t kOtherUser = 65534;
inline bool CanGiveAway() { return geteuid() == 0; }

// A folder as /tmp is (sticky, world-writable) made in folder as name,
// owned by owner, holding a symbolic link "link" to target owned by
// link_owner. The link's path, or "" when the owners cannot be given.
inline std::string LinkInSharedFolder(const Folder &folder, const std::string &name, uid_t owner, uid_t link_owner,
                                      mode_t mode, const std::string &target) {
    const std::string shared = folder / name;
    const std::string link = shared + "/link";
    if (!CanGiveAway() || mkdir(shared.c_str(), 0700) != 0 || chmod(shared.c_str(), mode) != 0 ||
        chown(shared.c_str(), owner, owner) != 0 || symlink(target.c_str(), link.c_str()) != 0 ||
        lchown(link.c_str(), link_owner, link_owner) != 0) {
        return "";
    }
    return link;
}

// A link of another user to target: in a shared folder of root's (refused
// as the kernel's protected_symlinks refuses it), and taken where it is
// no danger: a shared folder of the link's owner, a folder that is not
// sticky, and a link of the user's own in a shared folder.
struct LinkCase {
    const char *name;
    uid_t folder_owner;
    uid_t link_owner;
    mode_t folder_mode;
    bool refused;
};

inline std::vector<LinkCase> LinkCases() {
    const uid_t me = geteuid();
    return {
        {"OfAnotherInAFolderSharedByRoot", 0, kOtherUser, 01777, true},
        {"OfAnotherInAFolderSharedByIt", kOtherUser, kOtherUser, 01777, false},
        {"OfAnotherInAWritableFolderNotSticky", 0, kOtherUser, 0777, false},
        {"OfAnotherInAStickyFolderOnlyItsGroupWrites", 0, kOtherUser, 01775, false},
        {"OfMyOwnInASharedFolder", 0, me, 01777, false},
    };
}

// What a tool may not write to, made in folder: a folder, /dev/null, a
// path in a folder that is not there, a link to nothing, a link to itself,
// a path longer than any, and (for root) a file of another user; with what
// the tool tells of each.
struct OutputRefusal {
    std::string path;
    std::string why;
};

inline std::vector<OutputRefusal> OutputRefusals(const Folder &folder) {
    std::vector<OutputRefusal> refusals = {
        {folder / "folder", "Is a directory"},
        {"/dev/null", "not a regular file, FIFO or terminal"},
        {folder / "missing/file", "No such file or directory"},
        {folder / "dangling", "a symbolic link to nothing; not followed"},
        {folder / "loop", strerror(ELOOP)},
        {folder / std::string(2 * PATH_MAX, 'a'), strerror(ENAMETOOLONG)},
    };
    const std::string theirs = folder / "theirs";
    std::ofstream(theirs) << "their own\n";
    if (mkdir((folder / "folder").c_str(), 0700) != 0 ||
        symlink((folder / "nothing").c_str(), (folder / "dangling").c_str()) != 0 ||
        symlink("loop", (folder / "loop").c_str()) != 0) {
        return {};
    }
    if (CanGiveAway() && chown(theirs.c_str(), kOtherUser, kOtherUser) == 0) {
        refusals.push_back({theirs, "a file of another user; left as it is"});
    }
    return refusals;
}

// What --tty must refuse, made in folder, with what the tool tells of
// each: a file (as /etc/passwd), /dev/null, a FIFO, a folder and a link to
// the file as no terminal; and (for root) a device that no driver serves,
// which cannot be opened. Empty when they cannot be made.
inline std::vector<OutputRefusal> TtyRefusals(const Folder &folder) {
    const std::string file = folder / "accounts";
    std::ofstream(file) << "root:x:0:0:root:/root:/bin/bash\n";
    if (mkfifo((folder / "fifo").c_str(), 0600) != 0 || mkdir((folder / "folder").c_str(), 0700) != 0 ||
        symlink(file.c_str(), (folder / "link").c_str()) != 0) {
        return {};
    }
    std::vector<OutputRefusal> refusals;
    for (const std::string &path : {file, std::string("/dev/null"), folder / "fifo", folder / "folder", folder / "link"}) {
        refusals.push_back({path, "not a terminal"});
    }
    const std::string device = folder / "device";
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(0, 0)) == 0) refusals.push_back({device, strerror(ENXIO)});
    return refusals;
}

// Has a tool refuse each of TtyRefusals, through refuse(folder, path,
// why), and checks that each is left as it was.
template <typename Refuse>
void ExpectEachTtyRefusedAndLeftAsItWas(Refuse refuse) {
    Folder folder;
    const std::vector<OutputRefusal> refusals = TtyRefusals(folder);
    ASSERT_FALSE(refusals.empty());
    for (const auto &[path, why] : refusals) {
        SCOPED_TRACE(path);
        const FileState before = StateOf(path);
        refuse(folder, path, why);
        EXPECT_TRUE(StateOf(path) == before) << "changed";
    }
}

// What a refused link is told.
inline const char *kForeignLink = "a symbolic link of another user in a sticky, world-writable folder; not followed";

}  // namespace vostrel_test
