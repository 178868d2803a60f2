/*
 * Tests the runtime file helpers: existence and execute checks, whole-file and line-filtered
 * reading, file sizes, directory creation, searching a directory list for an executable, write
 * locks between processes, and mode and file-system description strings. Each test builds its
 * files in its own CfgTempDir, so cases share nothing on disk. Table-driven cases feed a
 * TestWithParam through INSTANTIATE_TEST_SUITE_P, and case_names names each instance after one
 * field of the case. Checks that need another user or another process run in a child through
 * in_child or fork. WhereTest calls uf_where with all arguments null before and after each test,
 * which releases the cached extension list so that COLL_PATHEXT is read fresh.
 */
#include "runtime/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "runtime/trace.h"
#include "testing/case_names.h"
#include "testing/child_support.h"
#include "testing/env_guard.h"
#include "testing/temp_dir.h"

namespace {

// ---- file_exists ---------------------------------------------------------------------

struct ExistsCase {
    const char* what;
    const char* content;  // null: no file; "/dir": a directory
    mode_t mode;
    // Passed as file_exists' second argument; in the table 2 asks for an execute test, and 3 gives
    // the same results as 2.
    int flags;
    // Result codes as the table pins them: 0 passes, 1 is an empty file under an execute test, 2
    // is missing, 3 is a directory, 4 means the only execute bit is in a class that does not apply
    // to the caller, and 5 means no execute bit at all.
    int expected;
};

class FileExistsTest : public ::testing::TestWithParam<ExistsCase> {};

TEST_P(FileExistsTest, ResultCode) {
    const ExistsCase& c = GetParam();
    CfgTempDir dir;
    std::string p = dir / "f";
    // "/dir" makes a directory, other text makes a file with that text and mode, and null leaves
    // the path absent.
    if (c.content && std::strcmp(c.content, "/dir") == 0)
        mkdir(p.c_str(), c.mode);
    else if (c.content)
        dir.write("f", c.content, c.mode);
    EXPECT_EQ(file_exists(p.c_str(), c.flags), c.expected) << c.what;
}

// The test runs as the file's owner, so for 0654 the owner class decides and its missing execute
// bit gives 4 although the group has one; 0641 passes with only the other-execute bit.
INSTANTIATE_TEST_SUITE_P(Table, FileExistsTest,
                         ::testing::Values(ExistsCase{"missing", nullptr, 0, 0, 2},
                                           ExistsCase{"missing, exec test", nullptr, 0, 2, 2},
                                           ExistsCase{"directory", "/dir", 0755, 0, 3},
                                           ExistsCase{"empty file", "", 0755, 2, 1},
                                           ExistsCase{"plain file", "x", 0644, 0, 0},
                                           ExistsCase{"no execute bit", "x", 0644, 2, 5},
                                           ExistsCase{"owner execute", "x", 0744, 2, 0},
                                           ExistsCase{"only other execute", "x", 0641, 2, 0},
                                           ExistsCase{"owner never falls back to group", "x", 0654,
                                                      2, 4},
                                           ExistsCase{"verbose changes nothing", "x", 0654, 3, 4}),
                         case_names(&ExistsCase::what));

// Root owns the file with mode 0654 and group 4242, so root as owner gets 4, while a child that
// becomes uid 65534 in group 4242 gets the group's execute bit and 0.
TEST(FileExists, GroupExecuteServesAnotherUserOfThatGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    CfgTempDir dir;
    // The unprivileged child must be able to search the directory to reach the file.
    chmod(dir.path().c_str(), 0755);
    std::string p = dir.write("tool", "#!/bin/sh\n", 0654);
    ASSERT_EQ(chown(p.c_str(), 0, 4242), 0);
    EXPECT_EQ(file_exists(p.c_str(), FE_EXEC), 4);  // the owner: owner bit only
    EXPECT_EQ(in_child([&] {
                  // setgid must come before setuid, because once uid 65534 is taken the process
                  // may no longer change its group; 99 marks a failed switch.
                  if (setgid(4242) != 0 || setuid(65534) != 0) return 99;
                  return file_exists(p.c_str(), FE_EXEC);
              }),
              0);
}

// ---- readfile and u_loadfile -----------------------------------------------------------

std::string take(char* buf) {
    // Turns a readfile buffer into a string and frees it, giving "<null>" for a null result so the
    // comparison shows it.
    std::string s = buf ? buf : "<null>";
    if (buf) {
        // The buffer ends in two NUL bytes, so the byte after the first terminator must also be
        // NUL.
        EXPECT_EQ(buf[s.size() + 1], '\0') << "second closing NUL";
        U_FREE(buf);
    }
    return s;
}

struct ReadCase {
    const char* text;
    // Filter bits as the table shows them: 1 drops line ends, empty lines and lines starting with
    // the comment character, 2 puts a space where each kept line ended, 16 strips trailing blanks
    // and tabs, and 32 strips leading ones.
    uint16_t flags;
    char comment;
    const char* expected;
};

class ReadfileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadfileTest, KeptText) {
    const ReadCase& c = GetParam();
    CfgTempDir dir;
    std::string p = dir.write("r.txt", c.text);
    EXPECT_EQ(take(readfile(p.c_str(), c.flags, c.comment)), c.expected);
}

// In "  \t#x" with 1|32|2, leading blanks are stripped before the comment test, so the line is
// dropped; with ' ' as comment character, "  a" counts as a comment and nothing is left.
INSTANTIATE_TEST_SUITE_P(Table, ReadfileTest,
                         ::testing::Values(ReadCase{"a\nb\n", 0, '#', "a\nb\n"},
                                           ReadCase{"a\nb\n", 1 | 2, '#', "a b "},
                                           ReadCase{"a\n#c\nb\n", 1 | 2, '#', "a b "},
                                           ReadCase{"a\n\n\nb", 1, '#', "ab"},
                                           ReadCase{"a  \t\nb \n", 16, '#', "a\nb\n"},
                                           ReadCase{"a  \nb \n", 1 | 16 | 2, '#', "a b "},
                                           ReadCase{"  a\n\t#x\n b\n", 1 | 32 | 2, '#', "a b "},
                                           ReadCase{"  a\n", 1, ' ', ""}),
                         case_names(&ReadCase::text));

TEST(Readfile, KeepsOnlyTheFirst500Lines) {
    CfgTempDir dir;
    std::string text;
    // 600 lines of "x" joined by flag 1 yield 500 characters, so lines past the 500th are not
    // read.
    for (int i = 0; i < 600; ++i) text += "x\n";
    std::string p = dir.write("many", text);
    EXPECT_EQ(take(readfile(p.c_str(), 1, '#')), std::string(500, 'x'));
}

// An empty file, a missing file, an empty path and a null path each give null.
TEST(Readfile, NothingToRead) {
    CfgTempDir dir;
    std::string empty = dir.write("empty", "");
    EXPECT_EQ(readfile(empty.c_str(), 1, '#'), nullptr);
    EXPECT_EQ(readfile((dir / "missing").c_str(), 1, '#'), nullptr);
    EXPECT_EQ(readfile("", 1, '#'), nullptr);
    EXPECT_EQ(readfile(nullptr, 1, '#'), nullptr);
}

TEST(LoadFile, LoadsWholeAndReportsTheSize) {
    CfgTempDir dir;
    // 13 bytes with a NUL at index 3, so the size must come from the file, not from a string
    // length.
    std::string data("one\0two\nthree", 13);
    std::string p = dir.write("bin", data);
    // Both outputs are preset to values the call cannot return, so the checks prove it wrote them.
    char* out = reinterpret_cast<char*>(1);
    int32_t size = -5;
    char* buf = u_loadfile(p.c_str(), &out, &size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(out, buf);
    EXPECT_EQ(size, 13);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), data);
    EXPECT_EQ(buf[size], '\0');
    U_FREE(buf);
}

TEST(LoadFile, EmptyOrMissingGivesNull) {
    CfgTempDir dir;
    std::string empty = dir.write("empty", "");
    for (std::string p : {empty, dir / "missing", std::string()}) {
        // On failure the output pointer is set to null; the size pointer may itself be null.
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(u_loadfile(p.c_str(), &out, nullptr), nullptr) << p;
        EXPECT_EQ(out, nullptr) << p;
    }
}

TEST(GetFileSize, SizeOrMinusOne) {
    CfgTempDir dir;
    EXPECT_EQ(get_file_size(dir.write("f", "12345").c_str()), 5);
    EXPECT_EQ(get_file_size((dir / "missing").c_str()), -1);
    EXPECT_EQ(get_file_size(dir.path().c_str()), -1);  // a directory has no size to read
    // Nor has a FIFO, and asking must not wait for a writer.
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(get_file_size(fifo.c_str()), -1);
    // u_loadfile accepts null output pointers and must also return rather than block on the FIFO.
    EXPECT_EQ(u_loadfile(fifo.c_str(), nullptr, nullptr), nullptr);
}

// ---- directories ---------------------------------------------------------------------

TEST(MakeDir, CreatedExistsOrFailed) {
    CfgTempDir dir;
    std::string d = dir / "sub";
    // With the umask at 0 the created mode is exactly what u_mkdir asks for, 0764; the old mask is
    // put back at once.
    mode_t old = umask(0);
    EXPECT_EQ(u_mkdir(d.c_str()), 1);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0764u);
    // Result codes: 1 created, 2 already there, 0 failed, here because the parent does not exist.
    EXPECT_EQ(u_mkdir(d.c_str()), 2);
    EXPECT_EQ(u_mkdir((dir / "no/such/parent").c_str()), 0);
    EXPECT_EQ(is_directory(d.c_str()), 1);
    // dir_exists and is_directory give 0 for a regular file and for a missing path.
    EXPECT_EQ(dir_exists(dir.write("file", "x").c_str()), 0);
    EXPECT_EQ(is_directory((dir / "missing").c_str()), 0);
}

// ---- uf_where ------------------------------------------------------------------------

class WhereTest : public ::testing::Test {
  protected:
    zovtest::env_guard env_{"COLL_PATHEXT"};  // back as it was after each test
    void SetUp() override {
        unsetenv("COLL_PATHEXT");
        // A call with every argument null releases the cached extension list, so this test reads
        // COLL_PATHEXT, now unset.
        uf_where(nullptr, nullptr, nullptr, nullptr);
        a_ = dir_ / "a";
        b_ = dir_ / "b";
        mkdir(a_.c_str(), 0755);
        mkdir(b_.c_str(), 0755);
    }
    // Releases the list again so a list cached by this test cannot reach the next one.
    void TearDown() override { uf_where(nullptr, nullptr, nullptr, nullptr); }
    void tool(const std::string& path, mode_t mode = 0755) {
        // Takes an absolute path under dir_ and strips the directory and its slash, since write
        // expects a name relative to it.
        std::string rel = path.substr(dir_.path().size() + 1);
        dir_.write(rel, "#!/bin/sh\n", mode);
    }
    void pathext(const char* value) {
        setenv("COLL_PATHEXT", value, 1);
        uf_where(nullptr, nullptr, nullptr, nullptr);
    }
    std::string where(const char* name, const std::string& list, int* pos = nullptr,
                      int* rc = nullptr) {
        char out[1024] = "";
        int r = uf_where(name, out, pos, list.c_str());
        if (rc) *rc = r;
        // Gives the found path on 0 and the code in angle brackets otherwise, so one string
        // comparison covers both.
        return r == 0 ? out : "<" + std::to_string(r) + ">";
    }
    CfgTempDir dir_;
    std::string a_, b_;
};

TEST_F(WhereTest, WalksTheListInOrder) {
    tool(b_ + "/tool");
    // A trailing slash on a segment does not double the slash in the result; 1 means nothing was
    // found.
    EXPECT_EQ(where("tool", a_ + ":" + b_ + "/"), b_ + "/tool");
    tool(a_ + "/tool");
    EXPECT_EQ(where("tool", a_ + ":" + b_ + "/"), a_ + "/tool");
    EXPECT_EQ(where("other", a_ + ":" + b_), "<1>");
}

TEST_F(WhereTest, SkipsFilesThatAreNotExecutable) {
    tool(a_ + "/tool", 0644);
    tool(b_ + "/tool");
    EXPECT_EQ(where("tool", a_ + ":" + b_), b_ + "/tool");
}

TEST_F(WhereTest, ContinuesBehindThePreviousHit) {
    tool(a_ + "/tool");
    tool(b_ + "/tool");
    std::string list = a_ + ":" + dir_.path() + ":" + b_;
    int pos = 0;
    // pos is where in the list the next search starts: the hit in a_ sets it to a_.size() + 1, the
    // first character after a_'s colon.
    EXPECT_EQ(where("tool", list, &pos), a_ + "/tool");
    EXPECT_EQ(pos, static_cast<int>(a_.size() + 1));
    // Starting behind a_, dir_ holds no tool and b_ does; b_ is the last segment, so pos falls
    // back to 0 and the next call starts at a_ again.
    EXPECT_EQ(where("tool", list, &pos), b_ + "/tool");
    EXPECT_EQ(pos, 0);  // the last segment was reached
    EXPECT_EQ(where("tool", list, &pos), a_ + "/tool");
    int rc = 0;
    pos = static_cast<int>(a_.size() + 1);
    // A search that fails also resets pos to 0.
    EXPECT_EQ(where("none", list, &pos, &rc), "<1>");
    EXPECT_EQ(pos, 0);
}

TEST_F(WhereTest, ExtensionsAreTriedPerDirectory) {
    // With ". .sh", each directory is tried with every entry before moving on: a_'s tool.sh beats
    // b_'s bare tool, and once a_ has a bare tool that wins.
    pathext(". .sh");
    tool(a_ + "/tool.sh");
    tool(b_ + "/tool");
    EXPECT_EQ(where("tool", a_ + ":" + b_), a_ + "/tool.sh");
    tool(a_ + "/tool");
    EXPECT_EQ(where("tool", a_ + ":" + b_), a_ + "/tool");  // the bare name first
}

// A name that already has a dot gets no extension, so a_/tool.sh.sh is not tried.
TEST_F(WhereTest, ANameWithADotIsTriedBareOnly) {
    pathext(".sh");
    tool(a_ + "/tool.sh.sh");
    tool(b_ + "/tool.sh");
    EXPECT_EQ(where("tool.sh", a_ + ":" + b_), b_ + "/tool.sh");
}

TEST_F(WhereTest, ExtensionListSeparatorsAndCache) {
    // Colons and blanks both separate entries, and empty entries are skipped, leaving .ksh and
    // .sh.
    pathext("::.ksh : .sh");
    tool(b_ + "/tool.sh");
    EXPECT_EQ(where("tool", a_ + ":" + b_), b_ + "/tool.sh");
    // The list is cached until released: a changed variable is not seen before that.
    setenv("COLL_PATHEXT", ".ksh", 1);
    EXPECT_EQ(where("tool", a_ + ":" + b_), b_ + "/tool.sh");
    uf_where(nullptr, nullptr, nullptr, nullptr);
    // After the release the list is ".ksh" alone, and only tool.sh exists, so nothing is found.
    EXPECT_EQ(where("tool", a_ + ":" + b_), "<1>");
}

TEST_F(WhereTest, EmptySegmentsAreSkipped) {
    // An empty segment would otherwise make "/tool" a candidate.
    tool(b_ + "/tool");
    EXPECT_EQ(where("tool", "::" + b_ + ":"), b_ + "/tool");
    // A list of only empty segments finds nothing.
    EXPECT_EQ(where("tool", ":"), "<1>");
}

TEST_F(WhereTest, ANameWithASlashIsTestedAsItStands) {
    tool(a_ + "/tool");
    // A name containing a slash is checked at that path and the list is ignored.
    EXPECT_EQ(where((a_ + "/tool").c_str(), b_), a_ + "/tool");
    EXPECT_EQ(where((b_ + "/tool").c_str(), a_), "<1>");
}

TEST_F(WhereTest, PathIsTheDefaultList) {
    tool(b_ + "/tool");
    zovtest::env_guard env{"PATH"};
    setenv("PATH", (a_ + ":" + b_).c_str(), 1);
    char out[1024] = "";
    EXPECT_EQ(uf_where("tool", out, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(out), b_ + "/tool");
    // With a null list, and also with an empty one, PATH is searched; with PATH unset, or with a
    // null name, the result is 2.
    EXPECT_EQ(uf_where("tool", out, nullptr, ""), 0);
    unsetenv("PATH");
    EXPECT_EQ(uf_where("tool", out, nullptr, nullptr), 2);
    EXPECT_EQ(uf_where(nullptr, out, nullptr, "x"), 2);
}

// ---- locks ---------------------------------------------------------------------------

TEST(Locks, AWriteLockKeepsAnotherProcessOut) {
    CfgTempDir dir;
    std::string p = dir.write("lock", "");
    FILE* fp = fopen(p.c_str(), "r+");
    ASSERT_NE(fp, nullptr);
    // A third argument of 0 asks without waiting; 0 means the lock was granted and 1 that it was
    // not.
    ASSERT_EQ(issue_write_lock(fp, "lock", 0), 0);

    auto other_process_tries = [&]() {
        // The attempt runs in a child so that the lock is requested by another process.
        return in_child([&] {
            FILE* mine = fopen(p.c_str(), "r+");
            return mine ? issue_write_lock(mine, "lock", 0) : 9;
        });
    };
    EXPECT_EQ(other_process_tries(), 1);
    EXPECT_EQ(issue_unlock(fp, "lock", 0), 0);
    EXPECT_EQ(other_process_tries(), 0);
    fclose(fp);
    // A null stream gives 1.
    EXPECT_EQ(issue_write_lock(nullptr, "none", 0), 1);
}

TEST(Locks, WaitingLockIsGrantedWhenReleased) {
    CfgTempDir dir;
    std::string p = dir.write("lock", "");
    int ready[2];
    // The pipe makes the parent wait until the child holds the lock.
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        FILE* mine = fopen(p.c_str(), "r+");
        issue_write_lock(mine, "lock", 0);
        char c = 'x';
        (void)!write(ready[1], &c, 1);
        usleep(200 * 1000);
        _exit(0);  // the lock goes with the process
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    FILE* fp = fopen(p.c_str(), "r+");
    // Without waiting the parent is refused, while a third argument of 1 waits until the child
    // exits about 200 ms later and then gets the lock.
    EXPECT_EQ(issue_write_lock(fp, "lock", 0), 1);
    EXPECT_EQ(issue_write_lock(fp, "lock", 1), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(fp);
    close(ready[0]);
    close(ready[1]);
}

// ---- uf_filestat and uf_dirstat --------------------------------------------------------

struct ModeCase {
    mode_t mode;
    const char* expected;
};

class FileStatTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FileStatTest, TypeAndPermissions) {
    CfgTempDir dir;
    std::string p = dir.write("f", "hello", 0644);
    ASSERT_EQ(chmod(p.c_str(), GetParam().mode), 0);
    // Eleven bytes: the type letter, nine permission letters and the closing NUL.
    char type[11] = "";
    EXPECT_EQ(uf_filestat(p.c_str(), type, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(type, GetParam().expected);
}

// Each expected string is the type letter followed by three rwx triples, with the set-ID bits
// drawn as the cases show.
INSTANTIATE_TEST_SUITE_P(
    Table, FileStatTest,
    ::testing::Values(ModeCase{0644, "frw-r--r--"}, ModeCase{0751, "frwxr-x--x"},
                      ModeCase{04644, "frwsr--r--"}, ModeCase{04755, "frwsr-xr-x"},
                      ModeCase{02755, "frwxr-sr-s"}, ModeCase{02744, "frwxr--r--"},
                      ModeCase{0, "f---------"}),
    case_names(&ModeCase::expected));

TEST(FileStat, OtherOutputs) {
    CfgTempDir dir;
    std::string p = dir.write("f", std::string(3000, 'x'), 0640);
    char type[11] = "";
    uint16_t mode = 0;
    int32_t kb = -1;
    uid_t uid = 1;
    gid_t gid = 1;
    time_t mtime = 0;
    EXPECT_EQ(uf_filestat(p.c_str(), type, &mode, &kb, &uid, &gid, &mtime), 0);
    // Each output pointer is preset so the checks prove the call wrote it; when the mode is asked
    // for, the type string holds only the letter.
    EXPECT_STREQ(type, "f");  // no permissions when the mode is asked for
    EXPECT_EQ(mode & 07777, 0640);
    // 3000 bytes give 2, so the size in kilobytes is rounded down.
    EXPECT_EQ(kb, 2);
    EXPECT_EQ(uid, geteuid());
    EXPECT_EQ(gid, getegid());
    EXPECT_GT(mtime, 0);

    EXPECT_EQ(uf_filestat(dir.path().c_str(), type, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(type[0], 'd');
    std::string fifo = dir / "p";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(uf_filestat(fifo.c_str(), type, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(type, "prw-------");
    // A missing path gives 1.
    EXPECT_EQ(
        uf_filestat((dir / "missing").c_str(), type, nullptr, nullptr, nullptr, nullptr, nullptr),
        1);
}

TEST(FileStat, AModeIsDescribedWithoutAPath) {
    // With a null path the mode is read from the pointer instead of written, and the preset x's
    // prove the type string was replaced; with neither path nor mode the result is -1.
    char type[11] = "xxxxxxxxxx";
    uint16_t mode = S_IFREG | 0555;
    EXPECT_EQ(uf_filestat(nullptr, type, &mode, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(type, "f");
    mode = S_IFCHR | 0600;
    EXPECT_EQ(uf_filestat(nullptr, type, &mode, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(type, "c");
    EXPECT_EQ(uf_filestat(nullptr, type, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

struct FsCase {
    const char* type;
    bool read_only;
    const char* expected;
};

class FsTypeTest : public ::testing::TestWithParam<FsCase> {};

TEST_P(FsTypeTest, ClassAndWriteLetter) {
    // Two letters and a NUL: a file-system class, then 'w' or 'r'.
    char out[3];
    u_fs_type_text(GetParam().type, GetParam().read_only, out);
    EXPECT_STREQ(out, GetParam().expected) << GetParam().type;
}

// By the table: l local, n network, ? for unlisted types and the empty name; iso9660 is 'r' even
// when the mount is not read-only.
INSTANTIATE_TEST_SUITE_P(Table, FsTypeTest,
                         ::testing::Values(FsCase{"ufs", true, "lr"}, FsCase{"ext4", false, "lw"},
                                           FsCase{"xfs", false, "lw"}, FsCase{"tmpfs", false, "lw"},
                                           FsCase{"btrfs", true, "lr"}, FsCase{"nfs", false, "nw"},
                                           FsCase{"nfs4", true, "nr"},
                                           FsCase{"iso9660", false, "lr"},
                                           FsCase{"overlay", false, "?w"},
                                           FsCase{"proc", false, "?w"}, FsCase{"", false, "?w"}),
                         case_names(&FsCase::type));

TEST(DirStat, DescribesTheFileSystem) {
    CfgTempDir dir;
    char type[3] = "";
    uint64_t avail = 0, used = 0, total = 0;
    ASSERT_EQ(uf_dirstat(dir.path().c_str(), type, &avail, &used, &total), 0);
    // Any class letter is accepted because the class depends on where the temporary directory
    // lives; it must be writable, and used and available space cannot exceed the total.
    EXPECT_NE(std::string("lnr?").find(type[0]), std::string::npos);
    EXPECT_EQ(type[1], 'w');
    EXPECT_GT(total, 0u);
    EXPECT_LE(used, total);
    EXPECT_LE(avail, total);
    // /proc is a file system of its own type, which has no class.
    ASSERT_EQ(uf_dirstat("/proc", type, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(type[0], '?');
    EXPECT_EQ(uf_dirstat((dir / "missing").c_str(), type, nullptr, nullptr, nullptr), 1);
}

}  // namespace
