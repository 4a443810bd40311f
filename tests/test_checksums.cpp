// The checksum file beside an archive: its lines as xxhsum writes and reads
// them, the sums a backup takes from the bytes it reads for its chunks,
// and how the file is put in place and taken away.
#include <gtest/gtest.h>

#include <random>

#include "archive/checksums.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

using namespace stowpak;
using stowpak::testing::FaultEnv;
using stowpak::testing::FilesUnder;
using stowpak::testing::ReadFile;
using stowpak::testing::TempDir;
using stowpak::testing::WriteFile;

namespace {

std::string HashOf(const std::string& bytes) {
    ContentHash hash;
    hash.Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return hash.Hex();
}

// Values xxhsum -H2 prints for the same bytes.
TEST(ContentHash, AsXxhsumPrintsIt) {
    EXPECT_EQ(HashOf(""), "99aa06d3014798d86001c324468d497f");
    EXPECT_EQ(HashOf("abc"), "06b05ab6733a618578af5f94892f3950");
    // Given in pieces, the same as whole.
    ContentHash pieces;
    pieces.Update(reinterpret_cast<const std::uint8_t*>("a"), 1);
    pieces.Update(reinterpret_cast<const std::uint8_t*>("bc"), 2);
    EXPECT_EQ(pieces.Hex(), HashOf("abc"));
}

TEST(ChecksumLines, WrittenAndReadBack) {
    const std::string hex = "06b05ab6733a618578af5f94892f3950";
    struct Case {
        std::string name, line;
    };
    const std::vector<Case> cases = {
        {"home/me/a.txt", hex + "  home/me/a.txt"},
        {"a b  c", hex + "  a b  c"},
        // Written as it is: every reader takes a line without the leading
        // backslash literally, and Debian's xxhsum reads no other form.
        {"dir\\name", hex + "  dir\\name"},
        {"new\nline", "\\" + hex + "  new\\nline"},
        {"both\\and\nnewline", "\\" + hex + "  both\\\\and\\nnewline"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatChecksumLine({hex, c.name}), c.line) << c.name;
        std::optional<ChecksumLine> back = ParseChecksumLine(c.line);
        ASSERT_TRUE(back) << c.line;
        EXPECT_EQ(back->Name, c.name);
        EXPECT_EQ(back->Hex, hex);
    }
    // sha256sum's binary marker is read too.
    ASSERT_TRUE(ParseChecksumLine(hex + " *x"));
    EXPECT_EQ(ParseChecksumLine(hex + " *x")->Name, "x");
    for (const std::string& bad : {std::string(), hex, hex + " x", hex.substr(1) + "   x", "XX" + hex.substr(2) + "  x",
                                   "\\" + hex + "  bad\\q", "\\" + hex + "  ends\\", "XXH128 (x) = " + hex}) {
        EXPECT_FALSE(ParseChecksumLine(bad)) << bad;
    }
}

TEST(ChecksumLines, NamesAreWhereRestorePutsThem) {
    EXPECT_EQ(ChecksumName("/home/me/a.txt"), "home/me/a.txt");
    EXPECT_EQ(ChecksumFileName("/srv/week.bck"), "/srv/week.bck.xxh128");
}

// The checksum file a backup's observers write holds the sums of each
// file's bytes, in the order stored, whatever the number of threads; a
// file of several chunks is summed in order.
TEST(ChecksumWriter, SumsOfWhatTheBackupStored) {
    TempDir dir;
    std::mt19937 gen(7);
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t size : {0u, 1u, 32773u, 32774u, 200000u, 5000u}) {
        std::string bytes(size, '\0');
        for (auto& c : bytes) c = static_cast<char>(gen() % 7);  // compresses a little
        const std::string name = dir / ("f" + std::to_string(files.size()));
        WriteFile(name, bytes);
        files.emplace_back(name, bytes);
    }
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);

    std::vector<std::vector<ChecksumLine>> runs;
    for (unsigned threads : {1u, 4u}) {
        const std::string archive = dir / ("t" + std::to_string(threads) + ".bck");
        TStowpak stowpak;
        stowpak.SetThreads(threads);
        ChecksumWriter writer(*Env::Default(), archive);
        stowpak.OnStoringFile = [&](const std::string& name) { writer.BeginFile(name); };
        stowpak.OnStoringChunk = [&](const std::uint8_t* data, std::size_t count) { writer.Add(data, count); };
        ASSERT_TRUE(stowpak.Backup(names, archive));
        writer.Commit();
        runs.push_back(ReadChecksumFile(*Env::Default(), ChecksumFileName(archive)));
    }
    ASSERT_EQ(runs[0].size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(runs[0][i].Name, files[i].first.substr(1));
        EXPECT_EQ(runs[0][i].Hex, HashOf(files[i].second)) << files[i].first;
        EXPECT_EQ(runs[1][i].Name, runs[0][i].Name);
        EXPECT_EQ(runs[1][i].Hex, runs[0][i].Hex);
    }
    EXPECT_EQ(ReadFile(dir / "t1.bck"), ReadFile(dir / "t4.bck"));
}

TEST(ChecksumWriter, TheFileIsReplacedWholeOrNotAtAll) {
    TempDir dir;
    const std::string archive = dir / "week.bck";
    const std::string sums = ChecksumFileName(archive);
    auto write = [&](Env& env, bool commit) {
        ChecksumWriter writer(env, archive);
        writer.BeginFile("/a");
        writer.Add(reinterpret_cast<const std::uint8_t*>("abc"), 3);
        writer.BeginFile("/b\nc");
        if (commit) writer.Commit();
    };
    WriteFile(sums, "old\n");

    // Until it is committed, the file of that name is the old one; a writer
    // that is not committed leaves nothing of its own.
    write(*Env::Default(), false);
    EXPECT_EQ(ReadFile(sums), "old\n");
    EXPECT_EQ(FilesUnder(dir.path()), std::set<std::string>{"week.bck.xxh128"});

    write(*Env::Default(), true);
    const std::vector<ChecksumLine> back = ReadChecksumFile(*Env::Default(), sums);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Hex, HashOf("abc"));
    EXPECT_EQ(back[1].Name, "b\nc");
    EXPECT_EQ(back[1].Hex, HashOf(""));
    EXPECT_EQ(FilesUnder(dir.path()), std::set<std::string>{"week.bck.xxh128"});

    // A write that fails is raised by Commit, and leaves the file that was
    // there and no temporary.
    FaultEnv faulty;
    faulty.failWritesAfter = 0;
    const std::string before = ReadFile(sums);
    try {
        write(faulty, true);
        FAIL() << "the write did not fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot write checksum file " + sums);
    }
    EXPECT_EQ(ReadFile(sums), before);
    EXPECT_EQ(FilesUnder(dir.path()), std::set<std::string>{"week.bck.xxh128"});

    EXPECT_TRUE(RemoveChecksumFile(*Env::Default(), archive));
    EXPECT_TRUE(FilesUnder(dir.path()).empty());
    EXPECT_TRUE(RemoveChecksumFile(*Env::Default(), archive));  // none there: nothing to do
}

TEST(ChecksumFile, ALineThatIsNoneIsNamed) {
    TempDir dir;
    WriteFile(dir / "s.xxh128", "06b05ab6733a618578af5f94892f3950  a\nnot a line\n");
    try {
        ReadChecksumFile(*Env::Default(), dir / "s.xxh128");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), dir / "s.xxh128" + ", line 2: not a checksum line");
    }
}

}  // namespace
