// DOS file services over real files in a temporary directory per test.
#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "platform/pc.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using pc::hw::FileOp;

namespace {

// What the critical-error vector saw, and what it answers.
struct VectorLog {
    std::vector<pc::CriticalErrorInfo> calls;
    // While empty, the vector answers Retry. A test sets it to repair the cause before the retry,
    // or to throw.
    std::function<int(const pc::CriticalErrorInfo&)> answer;
};
VectorLog vector_log;

// Notes the call before it answers, so a call whose answer throws is still in the log. The default
// 1 is Retry, which makes the service repeat the failed operation.
int recording_vector(const pc::CriticalErrorInfo& info) {
    vector_log.calls.push_back(info);
    return vector_log.answer ? vector_log.answer(info) : 1;
}

// Gives each test a directory of its own as drive A, with the file services reset and the log
// empty. Tests prepare and inspect files on the host side and act through the DOS calls.
class DosFiles : public ::testing::Test {
protected:
    void SetUp() override {
        pc::hw::files_reset();
        // Must follow the reset, which takes the drive directories anew from the environment.
        pc::hw::set_drive_directory('A', root.string());
        vector_log = {};
    }
    // Closes handles a test left open and drops its vector and pending faults, so that none of
    // them reaches the next test.
    void TearDown() override { pc::hw::files_reset(); }
    // Stays above root, which is initialized from its path: members are built in the order they
    // are declared.
    TempDir drive_{"dosfiles"};
    fs::path root = drive_.path();
};

// Each part of a name is matched against the disk without regard to case, and the host path
// carries the spelling found there. The last part may be missing, as a create needs. In the escape
// case the first ".." leaves DATA for the root and the further ones stay there, so no name reaches
// outside the drive directory.
TEST_F(DosFiles, PathsResolveAgainstTheDriveWhateverTheCase) {
    fs::create_directories(root / "DATA" / "Old");
    write_host(root / "DATA" / "Old" / "Family.VRD", "x");
    struct Case {
        const char* dos;
        std::string host;  // relative to the drive directory
    };
    const Case cases[] = {
        {"A:data\\old\\family.vrd", "DATA/Old/Family.VRD"},
        {"a:DATA/OLD/FAMILY.vrd", "DATA/Old/Family.VRD"},
        {"A:\\Data\\.\\old\\\\Family.vrd", "DATA/Old/Family.VRD"},
        {"A:data\\new.vrd", "DATA/new.vrd"},               // a new name as given
        {"A:DATA\\..\\..\\..\\escape.vrd", "escape.vrd"},  // ".." stops at the root
        {"A:\\", ""},
    };
    for (const Case& c : cases) {
        std::string host;
        // Starts at a value that is no drive, so the 0 expected below proves that the call set it.
        int drive = -1;
        ASSERT_TRUE(pc::hw::resolve_dos_path(c.dos, host, drive)) << c.dos;
        EXPECT_EQ(drive, 0) << c.dos;
        fs::path expected = c.host.empty() ? root : root / c.host;
        EXPECT_EQ(fs::path(host).lexically_normal(), expected.lexically_normal()) << c.dos;
    }
}

// A missing directory on the way is an error, unlike a missing last part. A plain file used as a
// directory gives ENOTDIR, and a second colon or a drive that is not a letter gives EINVAL.
TEST_F(DosFiles, UnresolvablePathsFailWithTheSystemError) {
    write_host(root / "plain", "x");
    struct Case {
        const char* dos;
        int error;
    };
    const Case cases[] = {
        {"A:nodir\\x.vrd", ENOENT},
        {"A:plain\\x.vrd", ENOTDIR},
        {"A:x:y", EINVAL},
        {"1:x", EINVAL},
    };
    for (const Case& c : cases) {
        std::string host;
        int drive;
        EXPECT_FALSE(pc::hw::resolve_dos_path(c.dos, host, drive)) << c.dos;
        EXPECT_EQ(pc::dos_errno(), c.error) << c.dos;
    }
}

TEST_F(DosFiles, MissingFileGivesTheSystemText) {
    EXPECT_EQ(pc::dos_open("A:none.vrd", pc::DOS_READ_ONLY), -1);
    EXPECT_EQ(pc::dos_errno(), ENOENT);
    EXPECT_STREQ(pc::dos_strerror(pc::dos_errno()), "No such file or directory");
}

TEST_F(DosFiles, CreateEmptiesWriteReadSeekAndDelete) {
    write_host(root / "Data.VRD", "old contents");
    // 0x1A4 is octal 0644, the usual permission bits. The name differs from the file's in case, so
    // the create must find Data.VRD and not make a second file beside it.
    int handle = pc::dos_create("A:data.vrd", 0x1A4);
    // DOS keeps handles 0 to 4 for the standard devices, so files start at 5.
    ASSERT_GE(handle, 5);
    EXPECT_EQ(read_host(root / "Data.VRD"), "");  // the existing file, emptied
    EXPECT_EQ(pc::dos_write(handle, "hello world", 11), 11);
    EXPECT_EQ(pc::dos_seek(handle, 0, 0), 0);
    char buffer[16] = {};
    EXPECT_EQ(pc::dos_read(handle, buffer, 5), 5);
    EXPECT_STREQ(buffer, "hello");
    // The read left the position at 5, so one on from there is 6. Two back from the end of 11
    // bytes is 9, which leaves 2 bytes for the next read although 16 are asked for. Origin 3 does
    // not exist and fails.
    EXPECT_EQ(pc::dos_seek(handle, 1, 1), 6);
    EXPECT_EQ(pc::dos_seek(handle, -2, 2), 9);
    EXPECT_EQ(pc::dos_read(handle, buffer, sizeof buffer), 2);
    EXPECT_EQ(pc::dos_read(handle, buffer, sizeof buffer), 0);  // end of file
    EXPECT_EQ(pc::dos_seek(handle, 0, 3), -1);
    EXPECT_EQ(pc::dos_close(handle), 0);
    EXPECT_EQ(pc::dos_delete("A:DATA.vrd"), 0);
    EXPECT_FALSE(fs::exists(root / "Data.VRD"));
    EXPECT_EQ(pc::dos_delete("A:DATA.vrd"), -1);
    EXPECT_EQ(pc::dos_errno(), ENOENT);
}

// Follows one handle through "abcdefgh" while the file is also changed from outside. The position
// the caller sees counts the bytes handed out, not the bytes fetched from the system, and writes
// and seeks must go by the caller's position.
TEST_F(DosFiles, ReadsComeFromABufferThatWritesAndSeeksKeepCoherent) {
    write_host(root / "f", "abcdefgh");
    int handle = pc::dos_open("A:F", pc::DOS_READ_WRITE);
    ASSERT_GE(handle, 0);
    char c = 0;
    ASSERT_EQ(pc::dos_read(handle, &c, 1), 1);
    EXPECT_EQ(c, 'a');

    // Changed behind the handle's back: the next byte still comes from the buffer, which shows
    // that one-byte reads do not each go to the system.
    int fd = ::open((root / "f").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "B", 1, 1), 1);
    ::close(fd);
    ASSERT_EQ(pc::dos_read(handle, &c, 1), 1);
    EXPECT_EQ(c, 'b');

    // A write lands at the caller's position, not at the end of what the buffer read ahead.
    ASSERT_EQ(pc::dos_write(handle, "XY", 2), 2);
    // The two reads left the position at 2, so "XY" replaced "cd" and the next byte is the one at
    // 4.
    ASSERT_EQ(pc::dos_read(handle, &c, 1), 1);
    EXPECT_EQ(c, 'e');
    // A seek drops the buffer: the change made on disk is seen now.
    ASSERT_EQ(pc::dos_seek(handle, 1, 0), 1);
    ASSERT_EQ(pc::dos_read(handle, &c, 1), 1);
    EXPECT_EQ(c, 'B');
    EXPECT_EQ(pc::dos_close(handle), 0);
    // The outside 'B' survives next to the "XY" of the handle: the stale 'b' in the buffer is not
    // written back.
    EXPECT_EQ(read_host(root / "f"), "aBXYefgh");
}

TEST_F(DosFiles, LargeReadsPassTheBufferInOrder) {
    std::string text;
    // A repeating alphabet makes a lost, doubled or shifted byte show up in the comparison at the
    // end.
    for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + i % 26);
    write_host(root / "big", text);
    int handle = pc::dos_open("A:big", pc::DOS_READ_ONLY);
    ASSERT_GE(handle, 0);
    std::string got(text.size() + 10, '\0');
    // Three bytes leave the buffer partly used, so the read of 10000 has to take up the buffered
    // rest first and go on in the file exactly where that ends.
    ASSERT_EQ(pc::dos_read(handle, got.data(), 3), 3);
    ASSERT_EQ(pc::dos_read(handle, got.data() + 3, 10000), 10000);
    ASSERT_EQ(pc::dos_read(handle, got.data() + 10003, 20000), 20000 - 10003);
    got.resize(text.size());
    EXPECT_EQ(got, text);
    pc::dos_close(handle);
}

TEST_F(DosFiles, DirectoriesAreNotOpenedAsFiles) {
    fs::create_directory(root / "Sub");
    // The host itself would open a directory for reading, so the service has to refuse it by its
    // own check.
    EXPECT_EQ(pc::dos_open("A:sub", pc::DOS_READ_ONLY), -1);
    EXPECT_EQ(pc::dos_errno(), EISDIR);
    EXPECT_EQ(pc::dos_delete("A:\\"), -1);
}

// A FIFO would block an open until a writer came (and a write once its pipe is full); a
// socket or a device is no file either. All are refused before they are opened, for every
// way of opening, and the refusal has a text of its own for the library's report.
TEST_F(DosFiles, OnlyRegularFilesAreOpened) {
    ASSERT_EQ(::mkfifo((root / "pipe.dat").c_str(), 0644), 0);
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root / "sock.dat").c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // These two names are links, so the check has to look at what a link leads to and not at the
    // link: a device in one case, the FIFO in the other.
    fs::create_symlink("/dev/null", root / "null.dat");
    fs::create_symlink(root / "pipe.dat", root / "link.dat");

    for (const char* name :
         {"A:pipe.dat", "A:PIPE.DAT", "A:sock.dat", "A:null.dat", "A:link.dat"}) {
        for (int access : {pc::DOS_READ_ONLY, pc::DOS_WRITE_ONLY, pc::DOS_READ_WRITE}) {
            EXPECT_EQ(pc::dos_open(name, access), -1) << name << " " << access;
            EXPECT_STREQ(pc::dos_strerror(pc::dos_errno()), "Not a regular file") << name;
        }
        EXPECT_EQ(pc::dos_create(name, 0644), -1) << name;
        EXPECT_STREQ(pc::dos_strerror(pc::dos_errno()), "Not a regular file") << name;
    }
    ::close(listener);
    EXPECT_TRUE(fs::is_fifo(root / "pipe.dat")) << "a create leaves the FIFO alone";
    EXPECT_TRUE(vector_log.calls.empty());

    // A link to itself never reaches a file, so the system's own ELOOP is reported and not the
    // text for a wrong kind of file.
    fs::create_symlink(root / "loop.dat", root / "loop.dat");
    EXPECT_EQ(pc::dos_open("A:loop.dat", pc::DOS_READ_ONLY), -1);
    EXPECT_EQ(pc::dos_errno(), ELOOP);
    write_host(root / "real.dat", "x");
    fs::create_symlink(root / "real.dat", root / "good.dat");
    int handle = pc::dos_open("A:good.dat", pc::DOS_READ_ONLY);
    EXPECT_GE(handle, 0) << "a link to a regular file is one";
    pc::dos_close(handle);
}

// Past the file-size limit a write stops short (SIGXFSZ is handled, as the machine does) and
// the next one writes nothing: both as on a full disk, with EFBIG as the error.
TEST_F(DosFiles, TheFileSizeLimitIsAFullDisk) {
    struct sigaction quiet {
    }, previous{};
    // By default SIGXFSZ ends the process. With a handler in place, even one that does nothing,
    // the write returns EFBIG instead.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(::sigaction(SIGXFSZ, &quiet, &previous), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Lowers the soft limit alone. The hard limit stays, so the old value can be put back without
    // privileges.
    limited.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    // Results are kept in variables and checked after the limit is lifted. A failed assertion in
    // between would leave the test with the limit still in force, and it would then hold for the
    // rest of the run.
    int handle = pc::dos_create("A:big.dat", 0644);
    char block[161];
    std::memset(block, 'z', sizeof block);
    // Of 161 bytes, 100 fit below the limit. The second write starts at 100 and has no room at
    // all. The error is read after each write, before the next call can replace it.
    int first = pc::dos_write(handle, block, sizeof block);
    int first_error = pc::dos_errno();
    int second = pc::dos_write(handle, block, sizeof block);
    int second_error = pc::dos_errno();
    pc::dos_close(handle);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(first, 100);
    EXPECT_EQ(first_error, EFBIG);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(second_error, EFBIG);
    EXPECT_EQ(fs::file_size(root / "big.dat"), 100u);
    EXPECT_TRUE(vector_log.calls.empty());
}

// As DOS function 40h with CX = 0: the file is cut (or extended) to the current position.
TEST_F(DosFiles, AWriteOfNothingEndsTheFileAtThePosition) {
    write_host(root / "f", "0123456789");
    int handle = pc::dos_open("A:f", pc::DOS_READ_WRITE);
    char four[4];
    ASSERT_EQ(pc::dos_read(handle, four, 4), 4);  // the buffer holds more than was read
    // The cut must fall at 4, where the caller stands, and not where reading ahead left the host's
    // file position. The seek to the end then gives the new length.
    EXPECT_EQ(pc::dos_write(handle, four, 0), 0);
    EXPECT_EQ(pc::dos_seek(handle, 0, 2), 4);
    pc::dos_close(handle);
    EXPECT_EQ(read_host(root / "f"), "0123");
}

TEST_F(DosFiles, BadHandlesFail) {
    char c;
    // 5 is a number the service can give out, but nothing is open on it here. 0 and 4 belong to
    // the standard devices, and -1 and 1000 cannot be handles.
    for (int handle : {-1, 0, 4, 5, 24, 25, 1000}) {
        EXPECT_EQ(pc::dos_read(handle, &c, 1), -1) << handle;
        EXPECT_EQ(pc::dos_errno(), EBADF);
        EXPECT_EQ(pc::dos_close(handle), -1) << handle;
    }
}

TEST_F(DosFiles, CurrentDriveAndDirectory) {
    fs::create_directories(root / "Data" / "OLD");
    write_host(root / "Data" / "OLD" / "x.vrd", "old");
    // Drives are counted in two ways: here 0 is A, while for dos_get_directory 0 is the current
    // drive and 1 is A.
    pc::dos_set_drive(0);
    EXPECT_EQ(pc::dos_get_drive(), 0);
    ASSERT_TRUE(pc::dos_change_directory("\\DATA\\old"));
    char directory[64];
    ASSERT_TRUE(pc::dos_get_directory(0, directory, sizeof directory));
    // The spelling is the one on disk, not the one given to the change, and there is no leading
    // backslash.
    EXPECT_STREQ(directory, "Data\\OLD");
    ASSERT_TRUE(pc::dos_get_directory(1, directory, sizeof directory));
    EXPECT_STREQ(directory, "Data\\OLD");
    // "Data\\OLD" has 8 characters and needs 9 bytes with its terminating zero.
    EXPECT_FALSE(pc::dos_get_directory(1, directory, 8));  // does not fit
    // With A as 1, Z is 26, so 27 is no drive.
    EXPECT_FALSE(pc::dos_get_directory(27, directory, sizeof directory));

    // Names without a drive, or with a drive and no backslash, start there.
    for (const char* name : {"x.vrd", "A:X.VRD", "..\\old\\x.vrd"}) {
        int handle = pc::dos_open(name, pc::DOS_READ_ONLY);
        EXPECT_GE(handle, 0) << name;
        pc::dos_close(handle);
    }
    ASSERT_TRUE(pc::dos_change_directory(".."));
    ASSERT_TRUE(pc::dos_get_directory(0, directory, sizeof directory));
    EXPECT_STREQ(directory, "Data");
    // A refused change, to a missing directory or to a file, must leave the current directory as
    // it was. Otherwise later names without a full path would resolve somewhere else.
    EXPECT_FALSE(pc::dos_change_directory("missing"));
    EXPECT_FALSE(pc::dos_change_directory("OLD\\x.vrd"));
    ASSERT_TRUE(pc::dos_get_directory(0, directory, sizeof directory));
    EXPECT_STREQ(directory, "Data");
    ASSERT_TRUE(pc::dos_change_directory("A:\\"));
    ASSERT_TRUE(pc::dos_get_directory(0, directory, sizeof directory));
    EXPECT_STREQ(directory, "");
}

// Runs one failing call per case with the vector answering Retry, and checks what the vector was
// told and that the repeated call succeeded. The cases build on each other: the read opens the
// handle that the write goes on with, so their order matters.
TEST_F(DosFiles, CriticalErrorsCallTheVectorAndRetryRepeatsTheCall) {
    pc::hw::set_drive_directory('B', (root / "nodrive").string());
    write_host(root / "f", "data");
    pc::set_critical_error_vector(recording_vector);
    struct Case {
        const char* what;
        std::function<int()> call;  // result of the call once the vector answered Retry
        // The high byte is 1 for a write and 0 for a read, the low byte is the drive counted from
        // A as 0. So 0x0102 is a write on C.
        uint16_t flags_drive;
        uint16_t code;
    };
    int handle = -1;
    char buffer[4];
    const Case cases[] = {
        {"open on a drive whose directory is missing counts as reading",
         [&] {
             // Creates the missing directory before it answers, so the retry finds the drive and
             // the vector is asked just once.
             vector_log.answer = [&](const pc::CriticalErrorInfo&) {
                 fs::create_directory(root / "nodrive");
                 write_host(root / "nodrive" / "x", "");
                 return 1;
             };
             return pc::dos_open("B:x", pc::DOS_READ_ONLY) >= 0 ? 0 : -1;
         },
         0x0001, 2},
        {"create on a missing drive is a write",
         [&] {
             pc::hw::set_drive_directory('C', (root / "nodrive-c").string());
             vector_log.answer = [&](const pc::CriticalErrorInfo&) {
                 fs::create_directory(root / "nodrive-c");
                 return 1;
             };
             return pc::dos_create("C:x", 0x1A4) >= 0 ? 0 : -1;
         },
         0x0102, 2},
        {"read-only file system",
         [&] {
             // Without a count the fault strikes once, so the retry gets through.
             pc::hw::inject_file_fault(FileOp::Create, EROFS);
             return pc::dos_create("A:new", 0x1A4) >= 0 ? 0 : -1;
         },
         0x0100, 0},
        {"read fault",
         [&] {
             // Opened for writing too, because the next case uses this handle. Reading its 4 bytes
             // leaves the position at the end of the file.
             handle = pc::dos_open("A:f", pc::DOS_READ_WRITE);
             pc::hw::inject_file_fault(FileOp::Read, EIO);
             return pc::dos_read(handle, buffer, 4) == 4 ? 0 : -1;
         },
         0x0000, 11},
        {"write fault",
         [&] {
             pc::hw::inject_file_fault(FileOp::Write, EIO);
             return pc::dos_write(handle, "ab", 2) == 2 ? 0 : -1;
         },
         0x0100, 10},
    };
    for (const Case& c : cases) {
        vector_log.calls.clear();
        // Drops the previous case's answer. A case that needs one sets it inside its call, which
        // is why the log is cleared before the call and not after.
        vector_log.answer = nullptr;
        EXPECT_EQ(c.call(), 0) << c.what;
        ASSERT_EQ(vector_log.calls.size(), 1u) << c.what;
        EXPECT_EQ(vector_log.calls[0].flags_drive, c.flags_drive) << c.what;
        EXPECT_EQ(vector_log.calls[0].error_code, c.code) << c.what;
        ASSERT_NE(vector_log.calls[0].device, nullptr);
        // Bit 15 of a DOS device attribute marks a character device. It must be clear, as a drive
        // is a block device.
        EXPECT_EQ(vector_log.calls[0].device->attribute & 0x8000, 0) << c.what;
    }
    pc::dos_close(handle);
    // The read and the write each took effect once: "ab" follows the 4 bytes read, and the failed
    // attempts left nothing behind.
    EXPECT_EQ(read_host(root / "f"), "dataab");
}

TEST_F(DosFiles, RetryAsksAgainWhileTheFaultLasts) {
    pc::set_critical_error_vector(recording_vector);
    // The fault lasts for three attempts, so the vector is asked three times and the fourth
    // attempt creates the file.
    pc::hw::inject_file_fault(FileOp::Create, EROFS, 3);
    int handle = pc::dos_create("A:x", 0x1A4);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(vector_log.calls.size(), 3u);
    pc::dos_close(handle);
}

TEST_F(DosFiles, AbortUnwindsOutOfTheCall) {
    write_host(root / "f", "data");
    int handle = pc::dos_open("A:f", pc::DOS_READ_ONLY);
    ASSERT_GE(handle, 0);
    pc::set_critical_error_vector(recording_vector);
    // Abort does not return to the service: the exception passes through dos_close to the caller.
    // The service must therefore have the handle released whichever way it is left, or each abort
    // would use one up.
    vector_log.answer = [](const pc::CriticalErrorInfo&) -> int { throw pc::RecoveryUnwind{-1}; };
    pc::hw::inject_file_fault(FileOp::Close, EIO);
    EXPECT_THROW(pc::dos_close(handle), pc::RecoveryUnwind);
    char c;
    EXPECT_EQ(pc::dos_read(handle, &c, 1), -1);  // the handle was given back all the same
    EXPECT_EQ(pc::dos_errno(), EBADF);
}

TEST_F(DosFiles, WithoutAVectorCriticalErrorsFailWithTheirError) {
    pc::hw::set_drive_directory('B', (root / "nodrive").string());
    EXPECT_EQ(pc::dos_open("B:x", pc::DOS_READ_ONLY), -1);
    // A drive whose directory is missing gives ENXIO, which tells it apart from a missing file on
    // a working drive, ENOENT.
    EXPECT_EQ(pc::dos_errno(), ENXIO);
    pc::hw::inject_file_fault(FileOp::Create, EROFS);
    EXPECT_EQ(pc::dos_create("A:x", 0x1A4), -1);
    EXPECT_EQ(pc::dos_errno(), EROFS);
    // The failed create must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(root / "x"));
}

// The vector is installed here, yet these errors must not reach it: they go straight back to the
// caller as a result and an error number. A question is kept for faults of the drive itself, such
// as EIO or EROFS.
TEST_F(DosFiles, OrdinaryFaultsAreReturnedWithoutAQuestion) {
    write_host(root / "f", "data");
    pc::set_critical_error_vector(recording_vector);
    struct Case {
        FileOp op;
        int error;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {FileOp::Open, EACCES, [] { return pc::dos_open("A:f", pc::DOS_READ_WRITE); }, -1},
        {FileOp::Delete, EACCES, [] { return pc::dos_delete("A:f"); }, -1},
        {FileOp::Write, ENOSPC,
         [] {
             int h = pc::dos_open("A:f", pc::DOS_READ_WRITE);
             int n = pc::dos_write(h, "xy", 2);
             pc::dos_close(h);
             return n;
         },
         0},  // a full disk writes nothing and is no error
        {FileOp::Seek, EINVAL,
         [] {
             int h = pc::dos_open("A:f", pc::DOS_READ_ONLY);
             int n = pc::dos_seek(h, 0, 0);
             pc::dos_close(h);
             return n;
         },
         -1},
    };
    for (const Case& c : cases) {
        // The fault waits for its own kind of operation, so the opens inside the write and seek
        // cases pass and leave it for the call it is meant for.
        pc::hw::inject_file_fault(c.op, c.error);
        EXPECT_EQ(c.call(), c.result);
        // In the write and seek cases a successful close comes after the failure, so this also
        // shows that a success leaves the error number alone.
        EXPECT_EQ(pc::dos_errno(), c.error);
    }
    EXPECT_TRUE(vector_log.calls.empty());
    EXPECT_EQ(read_host(root / "f"), "data");
}

TEST_F(DosFiles, AFailingCloseStillGivesTheHandleBack) {
    write_host(root / "f", "data");
    int handle = pc::dos_open("A:f", pc::DOS_READ_ONLY);
    pc::hw::inject_file_fault(FileOp::Close, EIO);
    // The second close tells the two states apart: EIO is the fault, while EBADF means the handle
    // is already free. A caller must not repeat a failed close.
    EXPECT_EQ(pc::dos_close(handle), -1);
    EXPECT_EQ(pc::dos_errno(), EIO);
    EXPECT_EQ(pc::dos_close(handle), -1);
    EXPECT_EQ(pc::dos_errno(), EBADF);
}

TEST_F(DosFiles, ResetClosesFilesAndClearsVectorsAndFaults) {
    write_host(root / "f", "data");
    int handle = pc::dos_open("A:f", pc::DOS_READ_ONLY);
    pc::set_critical_error_vector(recording_vector);
    pc::set_break_checking(1);
    pc::hw::inject_file_fault(FileOp::Open, EACCES);
    // Everything set above has to go at once: the open handle, the vector, the break flag and a
    // fault that has not struck yet.
    pc::hw::files_reset();
    char c;
    EXPECT_EQ(pc::dos_read(handle, &c, 1), -1);
    EXPECT_EQ(pc::get_critical_error_vector(), nullptr);
    EXPECT_EQ(pc::get_break_checking(), 0);
    // The reset also replaced the directory of drive A, so it is set again before the file can be
    // found.
    pc::hw::set_drive_directory('A', root.string());
    handle = pc::dos_open("A:f", pc::DOS_READ_ONLY);
    EXPECT_GE(handle, 0);  // the fault went with the reset
}

TEST_F(DosFiles, DrivesComeFromTheEnvironment) {
    fs::create_directory(root / "q");
    ::setenv("VIRURI_DRIVE_Q", (root / "q").c_str(), 1);
    // The variable is read during the reset and the result kept, so it can be removed again before
    // the drive is looked up. The drive letter may be given in lower case.
    pc::hw::files_reset();
    ::unsetenv("VIRURI_DRIVE_Q");
    EXPECT_EQ(pc::hw::drive_directory('q'), (root / "q").string());
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A drive without a variable stands for the current directory of the process, while a
    // character that is no drive letter gives an empty string.
    EXPECT_EQ(pc::hw::drive_directory('R'), std::string(cwd));
    EXPECT_EQ(pc::hw::drive_directory('?'), "");
}

TEST_F(DosFiles, TooManyHandlesFail) {
    write_host(root / "f", "data");
    std::vector<int> handles;
    for (;;) {
        int handle = pc::dos_open("A:f", pc::DOS_READ_ONLY);
        if (handle < 0) break;
        handles.push_back(handle);
        // Ends the loop if the service should ever give out handles without a limit.
        ASSERT_LT(handles.size(), 100u);
    }
    // Read before the closes below, while the failed open is still the last call.
    EXPECT_EQ(pc::dos_errno(), EMFILE);
    for (int handle : handles) EXPECT_EQ(pc::dos_close(handle), 0);
}

}  // namespace
