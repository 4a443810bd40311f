// The platform layer: names, search, attributes and the archive bit, DOS
// times, streams, directories made and held open, the current directory,
// and the helpers built on Env.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "stowpak/env.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"
#include "stowpak/ui.h"
#include "support/temp_dir.h"

using namespace stowpak;
using stowpak::testing::TempDir;
using stowpak::testing::WriteFile;

TEST(Paths, SplitAndChangeExtension) {
    EXPECT_EQ(ExtractFilePath("/save/week.bck"), "/save/");
    EXPECT_EQ(ExtractFileName("/save/week.bck"), "week.bck");
    EXPECT_EQ(ExtractFilePath("week.bck"), "");
    EXPECT_EQ(ChangeFileExt("/save/week.bck", ".002"), "/save/week.002");
    EXPECT_EQ(ChangeFileExt("/save/week", ".002"), "/save/week.002");
    EXPECT_EQ(ChangeFileExt("/sa.ve/week", ".002"), "/sa.ve/week.002");
    EXPECT_EQ(ChangeFileExt("/save/a.b.c", ".002"), "/save/a.b.002");
    EXPECT_EQ(ExpandFileName(*Env::Default(), "/a/./b/../c"), "/a/c");
    for (auto [name, expanded] : std::vector<std::pair<std::string, std::string>>{{"/a/b", "/a/b"},
                                                                                  {"/a//b", "/a/b"},
                                                                                  {"/a/.", "/a"},
                                                                                  {"/a/..", "/"},
                                                                                  {"/a/..b/.c", "/a/..b/.c"},
                                                                                  {"/a/b/", "/a/b/"},
                                                                                  {"/", "/"},
                                                                                  {"/..", "/"},
                                                                                  {"/a/b/../", "/a/"}}) {
        EXPECT_EQ(ExpandFileName(*Env::Default(), name), expanded) << name;
    }
    EXPECT_EQ(Trim(" \t x y \n"), "x y");
    for (const char* ok : {"", " ", "ok", "OK\r", " Yes ", "y", "o"}) EXPECT_TRUE(IsOkAnswer(ok)) << ok;
    for (const char* no : {"cancel", "n", "no", "okay", "c"}) EXPECT_FALSE(IsOkAnswer(no)) << no;
}

TEST(Paths, MaskMatching) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"README", "*.*", true},    {".hidden", "*.*", true},   {"a.txt", "*.txt", true}, {"a.txt", "*.TXT", false},
        {"ab.txt", "?.txt", false}, {"a.txt", "?.txt", true},   {"abc", "a*c", true},     {"abcd", "a*c", false},
        {".profile", "*", true},    {"x.tar.gz", "*.gz", true}, {"a", "", false},         {"aXbXc", "a*b*c", true},
        {"we*ird", "we*", true},    {"a*b*c", "a*c", true},     {"*x", "*", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(FileSearch, PatternsHiddenFilesAndDirectories) {
    TempDir dir;
    WriteFile(dir / "README", "r");
    WriteFile(dir / "a.txt", "a");
    WriteFile(dir / "b.txt", "b");
    WriteFile(dir / ".hidden", "h");
    ::mkdir((dir / "sub").c_str(), 0755);
    auto find = [&](const std::string& pattern, int mask) {
        std::vector<std::string> names;
        Env::Default()->FindFiles(dir / pattern, mask, [&](const TSearchRec& r) { names.push_back(r.Name); });
        return names;
    };
    EXPECT_EQ(find("*.*", faAnyFile),
              (std::vector<std::string>{".", "..", ".hidden", "README", "a.txt", "b.txt", "sub"}));
    EXPECT_EQ(find("?.txt", faAnyFile), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Without the hidden and directory bits in the mask those entries stay out.
    EXPECT_EQ(find("*", 0), (std::vector<std::string>{"README", "a.txt", "b.txt"}));
    EXPECT_EQ(find("README", faAnyFile), (std::vector<std::string>{"README"}));
    EXPECT_TRUE(find("nothing*", faAnyFile).empty());
    EXPECT_TRUE(find("missing", faAnyFile).empty());

    std::vector<int> subAttr;
    Env::Default()->FindFiles(dir / "sub", faAnyFile, [&](const TSearchRec& r) { subAttr.push_back(r.Attr); });
    ASSERT_EQ(subAttr.size(), 1u);
    EXPECT_TRUE(subAttr[0] & faDirectory);

    // The names alone: the same entries, each told apart as a regular file
    // or not, links followed.
    ::symlink("a.txt", (dir / "link").c_str());
    ::symlink("missing", (dir / "dangling").c_str());
    ::symlink("sub", (dir / "dirlink").c_str());
    ::mkfifo((dir / "fifo").c_str(), 0644);
    std::vector<std::string> all;
    Env::Default()->FindFiles(dir / "*", faAnyFile, [&](const TSearchRec& r) { all.push_back(r.Name); });
    std::vector<std::string> names, files;
    for (const char* pattern : {"*", "link", "missing"}) {
        Env::Default()->FindNames(dir / pattern, [&](const std::string& name, bool regular) {
            if (pattern[0] == '*') names.push_back(name);
            if (regular) files.push_back(name);
        });
    }
    EXPECT_EQ(names, all);
    EXPECT_EQ(files, (std::vector<std::string>{".hidden", "README", "a.txt", "b.txt", "link", "link"}));
}

TEST(FileExistence, RegularFilesOnly) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    Env* env = Env::Default();
    EXPECT_TRUE(env->FileExists(dir / "f"));
    EXPECT_FALSE(env->FileExists(dir.path()));
    EXPECT_FALSE(env->FileExists(""));
    EXPECT_FALSE(env->FileExists(dir / "fifo"));
    EXPECT_FALSE(env->FileExists(dir / "missing"));
    EXPECT_TRUE(env->DirectoryExists(dir.path()));
    EXPECT_FALSE(env->DirectoryExists(dir / "f"));
}

TEST(ForceDirectories, MakesParentsAndRejectsEmpty) {
    TempDir dir;
    Env* env = Env::Default();
    EXPECT_TRUE(env->ForceDirectories(dir / "a/b/c"));
    EXPECT_TRUE(env->DirectoryExists(dir / "a/b/c"));
    EXPECT_TRUE(env->ForceDirectories(dir / "a/b/c/"));
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(env->ForceDirectories(dir / "file/sub"));
    try {
        env->ForceDirectories("");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to create directory");
    }
    // The caller's own path: its links and ".." are taken as they stand.
    ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "via").c_str()), 0);
    EXPECT_TRUE(env->ForceDirectories(dir / "via/b/../n"));
    EXPECT_TRUE(env->DirectoryExists(dir / "a/n"));
    // 50,000 levels: refused as no path can hold it, without a level made
    // and without a recursion or a copy per level.
    std::string deep = dir / "deep";
    for (int i = 0; i < 50000; ++i) deep += "/d";
    EXPECT_FALSE(env->ForceDirectories(deep));
    EXPECT_FALSE(env->DirectoryExists(dir / "deep"));
}

// Below an open directory, one component at a time: a link or ".." on the
// way is ELOOP whether or not the walk may create, and nothing is made
// beyond it.
TEST(OpenBelow, NeverFollowsALinkOrLeavesTheBase) {
    TempDir dir;
    Env* env = Env::Default();
    ASSERT_TRUE(env->ForceDirectories(dir / "base/real"));
    ASSERT_TRUE(env->ForceDirectories(dir / "outside"));
    ASSERT_EQ(::symlink("../outside", (dir / "base/link").c_str()), 0);
    WriteFile(dir / "base/file", "x");
    int error = 0;
    auto base = env->OpenDirectory(dir / "base/", error);
    ASSERT_TRUE(base) << error;
    EXPECT_EQ(base->Name(), dir / "base");

    struct Case {
        std::string relative;
        bool create;
        int error;  // 0: opened
    };
    const std::vector<Case> cases = {
        {"", false, 0},
        {"real", false, 0},
        {"./real//", false, 0},
        {"link", false, ELOOP},
        {"link/new", true, ELOOP},
        {"real/../file", true, ELOOP},
        {"file/x", true, ENOTDIR},
        {"missing/x", false, ENOENT},
        {"new/a/b", true, 0},
    };
    for (const Case& c : cases) {
        error = 0;
        auto opened = env->OpenBelow(*base, c.relative, c.create, error);
        EXPECT_EQ(opened != nullptr, c.error == 0) << c.relative;
        EXPECT_EQ(error, c.error) << c.relative;
    }
    EXPECT_TRUE(env->DirectoryExists(dir / "base/new/a/b"));
    EXPECT_FALSE(env->DirectoryExists(dir / "outside/new"));
    EXPECT_FALSE(env->DirectoryExists(dir / "base/missing"));
}

// A temporary file is always new, named after the file it stands for, and
// its rename replaces whatever holds the final name, a link included,
// without touching what the link pointed to.
TEST(OpenBelow, TemporaryFilesAreNewAndTheirRenameReplacesALink) {
    TempDir dir;
    Env* env = Env::Default();
    WriteFile(dir / "victim", "outside");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "target").c_str()), 0);
    int error = 0;
    auto d = env->OpenDirectory(dir.path(), error);
    ASSERT_TRUE(d);

    std::string first, second;
    auto a = env->CreateTempAt(*d, "target", 0600, first);
    auto b = env->CreateTempAt(*d, "target", 0600, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(".target.stowpak-", 0), 0u) << first;
    a->WriteBuffer("new", 3);
    a->Flush();
    a.reset();
    env->RenameAt(*d, first, "target");
    EXPECT_EQ(stowpak::testing::ReadFile(dir / "target"), "new");
    EXPECT_EQ(stowpak::testing::ReadFile(dir / "victim"), "outside");
    EXPECT_EQ(env->StatAt(*d, "target").Type, TFileInfo::File);
    EXPECT_TRUE(env->RemoveAt(*d, second));
    EXPECT_EQ(env->StatAt(*d, second).Type, TFileInfo::Missing);
}

TEST(Attributes, ReadOnlyHiddenAndArchiveBit) {
    TempDir dir;
    Env* env = Env::Default();
    std::string f = dir / ".data";
    WriteFile(f, "first");
    int attr = env->FileGetAttr(f);
    ASSERT_GE(attr, 0);
    EXPECT_TRUE(attr & faHidden);
    EXPECT_TRUE(attr & faArchive) << "a new file has changed since any backup";
    EXPECT_FALSE(attr & faReadOnly);

    ASSERT_EQ(env->FileSetAttr(f, attr & ~faArchive), 0);
    int cleared = env->FileGetAttr(f);
    if (cleared & faArchive) GTEST_SKIP() << "file system without user extended attributes";
    EXPECT_EQ(cleared, attr & ~faArchive) << "other attributes untouched";

    // Rewriting the file, even with the same size, sets the bit again. The
    // file system's clock moves in ticks: rewrite until the time differs.
    auto mtime = [&f] {
        struct stat st {};
        ::stat(f.c_str(), &st);
        return std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const auto before = mtime();
    for (int i = 0; i < 10000 && mtime() == before; ++i) {
        usleep(1000);
        WriteFile(f, "again");
    }
    ASSERT_NE(mtime(), before);
    EXPECT_TRUE(env->FileGetAttr(f) & faArchive);

    ::chmod(f.c_str(), 0444);
    EXPECT_TRUE(env->FileGetAttr(f) & faReadOnly);
    EXPECT_EQ(env->FileGetAttr(dir / "missing"), -1);
}

// Times are converted an hour at a time and kept; around every change of
// offset (whole hours, half hours, a change at :30) each time must still
// come out as mktime makes it.
TEST(DosDateTime, SameAsTheSystemAcrossChangesOfOffset) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "UTC"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // 2024
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= kDays[month - 1]; ++day) {
                for (int hour = 0; hour < 24; ++hour) {
                    for (int minute = 0; minute < 60; minute += 7) {
                        const int second = (minute * 13) % 60 & ~1;
                        const auto dos =
                            static_cast<std::int32_t>((static_cast<std::uint32_t>(2024 - 1980) << 25) | (month << 21) |
                                                      (day << 16) | (hour << 11) | (minute << 5) | (second / 2));
                        std::tm tm{};
                        tm.tm_year = 124;
                        tm.tm_mon = month - 1;
                        tm.tm_mday = day;
                        tm.tm_hour = hour;
                        tm.tm_min = minute;
                        tm.tm_sec = second;
                        tm.tm_isdst = -1;
                        const std::time_t expected = std::mktime(&tm);
                        std::int64_t t = 0;
                        ASSERT_TRUE(DosDateTimeToUnix(dos, t));
                        ASSERT_EQ(t, expected)
                            << zone << " 2024-" << month << "-" << day << " " << hour << ":" << minute << ":" << second;
                    }
                }
            }
        }
    }
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(DosDateTime, RoundTripAndInvalidValues) {
    // 14 May 2001 12:30:00 local time.
    std::int32_t dos = static_cast<std::int32_t>(0x2AAE63C0);
    std::int64_t t = 0;
    ASSERT_TRUE(DosDateTimeToUnix(dos, t));
    EXPECT_EQ(UnixToDosDateTime(t), dos);
    EXPECT_EQ(UnixToDosDateTime(t + 1), dos) << "odd seconds round down";

    EXPECT_FALSE(DosDateTimeToUnix(-1, t));
    EXPECT_FALSE(DosDateTimeToUnix(0, t)) << "month 0, day 0";
    EXPECT_FALSE(DosDateTimeToUnix(static_cast<std::int32_t>(0x2A5D0000), t)) << "29 February 2001";
    EXPECT_EQ(UnixToDosDateTime(0), -1) << "1970 lies before 1980";
    EXPECT_EQ(UnixToDosDateTime(5000000000LL), -1) << "2128 lies after 2107";

    TempDir dir;
    Env* env = Env::Default();
    std::string f = dir / "stamped";
    {
        auto s = env->Create(f);
        s->WriteBuffer("abc", 3);  // still buffered: the stamp must come after it
        EXPECT_TRUE(env->FileSetDate(*s, dos));
        EXPECT_EQ(env->FileGetDate(*s), dos);
        EXPECT_FALSE(env->FileSetDate(*s, -1));
    }
    EXPECT_EQ(env->FileAge(f), dos);
    EXPECT_EQ(env->FileAge(dir.path()), -1);
    EXPECT_EQ(env->FileAge(dir / "missing"), -1);
}

TEST(Streams, ErrorsAndMessages) {
    TempDir dir;
    Env* env = Env::Default();
    auto expectMessage = [](auto&& f, const std::string& message) {
        try {
            f();
            ADD_FAILURE() << "no exception, expected " << message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    };
    expectMessage([&] { env->OpenRead(dir / "missing"); }, "Cannot open file " + (dir / "missing"));
    expectMessage([&] { env->OpenRead(dir.path()); }, "Cannot open file " + dir.path());
    expectMessage([&] { env->Create(dir / "no/such/dir"); }, "Cannot create file " + (dir / "no/such/dir"));
    expectMessage([&] { env->OpenAppend(dir / "missing"); }, "Cannot open file " + (dir / "missing"));

    // A FIFO is refused at once, never waited on.
    ::mkfifo((dir / "fifo").c_str(), 0644);
    expectMessage([&] { env->OpenRead(dir / "fifo"); }, "Cannot open file " + (dir / "fifo"));
    expectMessage([&] { env->Create(dir / "fifo"); }, "Cannot create file " + (dir / "fifo"));
    expectMessage([&] { env->OpenAppend(dir / "fifo"); }, "Cannot open file " + (dir / "fifo"));

    WriteFile(dir / "short", "ab");
    auto s = env->OpenRead(dir / "short");
    char buf[4];
    expectMessage([&] { s->ReadBuffer(buf, 4); }, "Stream read error");
    expectMessage([&] { s->WriteBuffer(buf, 1); }, "Stream write error");
}

TEST(Streams, BufferedWriteSeekBackAndAppend) {
    TempDir dir;
    Env* env = Env::Default();
    std::string f = dir / "s";
    {
        auto s = env->Create(f);
        s->WriteBuffer("0123456789", 10);
        EXPECT_EQ(s->Position(), 10);
        EXPECT_EQ(s->Size(), 10);
        s->Seek(2, SeekOrigin::Beginning);
        s->WriteBuffer("xy", 2);
        s->Seek(0, SeekOrigin::End);
        std::string big(100000, 'z');
        s->WriteBuffer(big.data(), big.size());
        EXPECT_EQ(s->Position(), 100010);
    }
    {
        auto s = env->OpenAppend(f);
        s->WriteBuffer("END", 3);
    }
    std::string data = stowpak::testing::ReadFile(f);
    EXPECT_EQ(data.substr(0, 10), "01xy456789");
    EXPECT_EQ(data.size(), 100013u);
    EXPECT_EQ(data.substr(data.size() - 3), "END");

    auto r = env->OpenRead(f);
    char head[4];
    r->ReadBuffer(head, 4);
    EXPECT_EQ(std::string(head, 4), "01xy");
    EXPECT_EQ(r->Position(), 4);
    EXPECT_EQ(r->Remaining(), 100009);
    r->Seek(-3, SeekOrigin::End);
    r->ReadBuffer(head, 3);
    EXPECT_EQ(std::string(head, 3), "END");
}

// A length filled in after what it measures: the field's bytes may still be
// in the stream's 64 KiB buffer, already in the file, or split between.
TEST(Streams, WriteAtFillsInAFieldWhereverItsBytesAre) {
    TempDir dir;
    Env* env = Env::Default();
    std::string f = dir / "s";
    for (std::int64_t position : {std::int64_t{100}, std::int64_t{65532}, std::int64_t{65536}}) {
        SCOPED_TRACE(position);
        std::string expected = std::string(65534, 'a') + std::string(10, 'b');
        auto s = env->Create(f);
        s->WriteBuffer(expected.data(), 65534);
        s->WriteBuffer(expected.data() + 65534, 10);  // flushes the first 65534
        s->WriteAt(position, "WXYZ", 4);
        EXPECT_EQ(s->Position(), 65544);
        EXPECT_THROW(s->WriteAt(65542, "WXYZ", 4), EWriteError) << "past the end";
        s->WriteBuffer("!", 1);
        s.reset();
        expected.replace(static_cast<std::size_t>(position), 4, "WXYZ");
        EXPECT_EQ(stowpak::testing::ReadFile(f), expected + "!");
    }
    TMemoryStream m(std::string(8, '.'));
    m.Seek(0, SeekOrigin::End);
    m.WriteAt(2, "ab", 2);
    EXPECT_EQ(m.Data(), "..ab....");
    EXPECT_EQ(m.Position(), 8);
}

// A source is read in whole chunks straight into the caller's buffer, and
// its opening's fstat tells what the backup needs without another one.
TEST(Streams, ChunkReadsAndTheStateAtOpen) {
    TempDir dir;
    Env* env = Env::Default();
    std::string data(40000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string f = dir / "f";
    WriteFile(f, data);
    ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
    auto s = env->OpenRead(f);
    TFileState atOpen, byName;
    ASSERT_TRUE(s->StateAtOpen(atOpen));
    ASSERT_TRUE(env->GetFileState(f, byName));
    EXPECT_TRUE(atOpen.Unchanged(byName));
    EXPECT_TRUE(atOpen.Regular);
    EXPECT_EQ(atOpen.Size, 40000);
    EXPECT_EQ(atOpen.Mode & 07777, 0640u);
    EXPECT_EQ(atOpen.Owner, ::geteuid());

    std::string got(40000, '\0');
    EXPECT_EQ(s->Read(got.data(), 32773), 32773u);
    s->ReadBuffer(got.data() + 32773, 4);  // a small read is buffered
    EXPECT_EQ(s->Read(got.data() + 32777, 32773), 40000u - 32777);
    EXPECT_EQ(got, data);
    EXPECT_EQ(s->Read(got.data(), 32773), 0u);

    WriteFile(f, "shorter");
    ASSERT_TRUE(s->StateAtOpen(atOpen));
    EXPECT_EQ(atOpen.Size, 40000) << "the state when it was opened";
    TMemoryStream m;
    EXPECT_FALSE(m.StateAtOpen(atOpen));
}

TEST(CurrentDirectory, SetAndRestoreLongPaths) {
    TempDir dir;
    Env* env = Env::Default();
    std::string saved = env->GetCurrentDir();
    // Deeper than the 256 characters an older interface allowed.
    std::string deep = dir.path();
    for (int i = 0; i < 12; ++i) deep += "/" + std::string(40, static_cast<char>('a' + i));
    ASSERT_TRUE(env->ForceDirectories(deep));
    ASSERT_TRUE(env->SetCurrentDir(deep));
    EXPECT_EQ(env->GetCurrentDir(), deep);
    EXPECT_EQ(ExpandFileName(*env, "x"), deep + "/x");
    EXPECT_GT(env->DiskFree(), 0);
    ASSERT_TRUE(env->SetCurrentDir(saved));
    EXPECT_FALSE(env->SetCurrentDir(""));
}

TEST(SaveLines, EndsEveryLineWithCrLf) {
    TempDir dir;
    SaveLines(*Env::Default(), dir / "FILE001.ID", {"DISK:1", "DATE:x"});
    EXPECT_EQ(stowpak::testing::ReadFile(dir / "FILE001.ID"), "DISK:1\r\nDATE:x\r\n");
}
