// The promises of docs/backup.md and docs/restore.md under a power cut at
// every point of a run (support/crash_env.h): after the cut, under each
// name the old file or the new one, whole; never an empty file, a mix, or
// another file's data; an older archive whole or the new one complete,
// never beside the other's checksum file or catalogue; no file marked as
// backed up unless the new archive is complete in its place; nothing
// outside the target. And once a run has reported success, a cut loses
// nothing of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "archive/catalogue.h"
#include "archive/checksums.h"
#include "archive/staged_volumes.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "support/archive_builder.h"
#include "support/crash_env.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

using namespace stowpak;
using namespace stowpak::testing;
namespace fs = std::filesystem;

namespace {

using State = std::map<std::string, std::string>;
using Drop = CrashEnv::Drop;

bool Temporary(const std::string& path) { return path.find(".stowpak-") != std::string::npos; }

// The state without the run's temporary files, which a cut may leave.
State WithoutTemporaries(State state) {
    std::erase_if(state, [](const auto& entry) { return Temporary(entry.first); });
    return state;
}

std::string Describe(int point, Drop drop) {
    return "cut before operation " + std::to_string(point) +
           (drop == Drop::Everything ? ", all unsynced lost" : ", unsynced data lost");
}

class PowerCutTest : public ::testing::Test {
protected:
    // Runs run on a fresh copy of the world that make builds, once without
    // a cut (whose outcome the checks may use) and then cut before each
    // operation in turn until one completes; check sees each state after
    // the cut, and the state of the run that completed, with all that was
    // not synced lost.
    void EveryPoint(const std::function<void()>& make, const std::function<void(CrashEnv&)>& run,
                    const std::function<void(const State& after, bool completed)>& check) {
        for (int point = 0;; ++point) {
            fs::remove_all(dir.path());
            fs::create_directory(dir.path());
            make();
            CrashEnv env(dir.path());
            env.crashAt = point;
            try {
                run(env);
            } catch (const std::exception&) {
                if (!env.Crashed()) throw;  // a failure that is not the cut
            }
            for (Drop drop : {Drop::Everything, Drop::DataOnly}) {
                SCOPED_TRACE(env.Crashed() ? Describe(point, drop) : "a run that completed");
                check(env.AfterCrash(drop), !env.Crashed());
            }
            if (!env.Crashed()) {
                EXPECT_GT(point, 3) << "the run should take several operations";
                return;
            }
        }
    }

    TempDir dir;
};

// --- Backup over last week's archive ---

class BackupCut : public PowerCutTest {
protected:
    void Sources() {
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "save");
        WriteFile(dir / "src/a", RandomData(70000, 1));
        WriteFile(dir / "src/b", CompressibleData(5000, 2));
        WriteFile(dir / "src/c", "c");
        for (const char* name : {"a", "b", "c"}) SetMTime(dir / "src/" + name, 1262347200);
    }
    void Backup(CrashEnv& env, std::int32_t maxSize) {
        TStowpak s;
        ScriptedUi ui;
        s.SetEnv(&env);
        s.SetUi(&ui);
        s.SetSafeReplace(true);
        s.SetVolumesStayTogether(true);
        s.SetSetArchiveFlag(true);
        s.SetMaxSize(maxSize);
        s.OnNeedDisk = [](TObject*, std::uint16_t, bool& cont) { cont = true; };
        BackupChecksums sums(s, env, dir / "save/week.bck", true);
        BackupCatalogue catalogue(s, env, dir / "save/week.bck", true);
        if (s.Backup({dir / "src/*"}, dir / "save/week.bck")) {
            if (const std::string problem = sums.Commit(); !problem.empty()) throw Exception(problem);
            if (const std::string problem = catalogue.Commit(); !problem.empty()) throw Exception(problem);
        }
    }
    // What a backup without a cut writes, and the older archive it replaces.
    void Editions(std::int32_t maxSize) {
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        Sources();
        CrashEnv env(dir.path());
        Backup(env, maxSize);
        for (const auto& e : fs::directory_iterator(dir / "save"))
            newer["save/" + e.path().filename().string()] = ReadFile(e.path());
        WithoutStart(newer);
        ASSERT_TRUE(newer.count("save/week.bck.xxh128") && newer.count("save/week.bck.files"));
        older = {{"save/week.bck", "last week's volume 1"},
                 {"save/week.002", "last week's volume 2"},
                 {"save/week.003", "last week's volume 3"},
                 {"save/week.bck.xxh128", "00000000000000000000000000000000  tmp/a\n"},
                 {"save/week.bck.files", "stowpak catalogue 1\nkind full\ntitle \nstarted T\nS 1 2 /tmp/a\n"}};
    }
    void Older() {
        Sources();
        for (const auto& [path, bytes] : older) WriteFile(dir / path, bytes);
    }
    // No two runs start at the same time: the catalogue's start is left out.
    static void WithoutStart(State& state) {
        const auto it = state.find("save/week.bck.files");
        if (it == state.end()) return;
        const std::size_t at = it->second.find("started ");
        if (at != std::string::npos) it->second.replace(at + 8, it->second.find('\n', at) - at - 8, "T");
    }
    // What a reader meets after the cut: every front end first carries out
    // the renames a backup stopped in the middle of (FinishPlacing).
    static State Finished(const State& after) {
        TempDir scratch;
        for (const auto& [path, bytes] : after) {
            if (bytes == "<dir>") {
                fs::create_directories(scratch / path);
                continue;
            }
            fs::create_directories(fs::path(scratch / path).parent_path());
            WriteFile(scratch / path, bytes);
        }
        FinishPlacing(*Env::Default(), scratch / "save/week.bck");
        State finished;
        for (const std::string& path : FilesUnder(scratch.path())) finished[path] = ReadFile(scratch / path);
        for (const auto& [path, bytes] : after) {
            if (bytes == "<dir>") finished[path] = bytes;
        }
        return finished;
    }
    void Check(const State& cut, bool completed) {
        const State after = Finished(cut);
        State save;
        for (const auto& [path, bytes] : WithoutTemporaries(after)) {
            if (path.rfind("save/", 0) == 0) save[path] = bytes;
        }
        WithoutStart(save);
        const bool isNew = save["save/week.bck"] == newer.at("save/week.bck");
        // A file marked as backed up is skipped by the next incremental
        // backup: only the new archive, whole where a reader finds it, may
        // be what it counts on. (Marks that the cut loses only make the next
        // incremental store the file again.)
        if (ExtendedAttributesWork(dir.path())) {
            for (const char* name : {"a", "b", "c"}) {
                const bool marked = !(Env::Default()->FileGetAttr(dir / "src/" + name) & faArchive);
                EXPECT_TRUE(!marked || isNew) << name << " is marked as backed up, but no archive holds it";
                if (completed) {
                    EXPECT_TRUE(marked) << name << ": a completed backup marks what it stored";
                }
            }
        }
        if (completed) {
            EXPECT_EQ(save, newer) << "a backup that reported success is on the medium";
            return;
        }
        const std::string& first = save["save/week.bck"];
        ASSERT_TRUE(isNew || first == older.at("save/week.bck")) << "volume 1 is neither the old one nor the new one";
        const std::string sums = save.count("save/week.bck.xxh128") ? save["save/week.bck.xxh128"] : "";
        const std::string catalogue = save.count("save/week.bck.files") ? save["save/week.bck.files"] : "";
        if (isNew) {
            // The whole new archive, with its own sums and catalogue or none.
            for (const auto& [path, bytes] : newer) {
                if (path == "save/week.bck.xxh128" || path == "save/week.bck.files") continue;
                EXPECT_EQ(save[path], bytes) << path;
            }
            EXPECT_TRUE(sums.empty() || sums == newer.at("save/week.bck.xxh128")) << "another archive's sums";
            EXPECT_TRUE(!save.count("save/week.bck.files") || catalogue == newer.at("save/week.bck.files"))
                << "another archive's catalogue";
        } else {
            // The whole older archive: never a new later volume beside it.
            for (const auto& [path, bytes] : older) {
                if (path == "save/week.bck.xxh128" || path == "save/week.bck.files") continue;
                EXPECT_EQ(save[path], bytes) << path;
            }
            EXPECT_TRUE(sums.empty() || sums == older.at("save/week.bck.xxh128")) << "another archive's sums";
            EXPECT_TRUE(!save.count("save/week.bck.files") || catalogue == older.at("save/week.bck.files"))
                << "another archive's catalogue";
        }
    }

    State older, newer;
};

TEST_F(BackupCut, OneVolumeOverAnOlderArchive) {
    Editions(0);
    ASSERT_EQ(newer.count("save/week.002"), 0u);
    EveryPoint([&] { Older(); }, [&](CrashEnv& env) { Backup(env, 0); },
               [&](const State& after, bool completed) {
                   Check(after, completed);
                   // Last week's longer archive loses its later volumes only
                   // with its first; before that they are its own.
                   if (!completed && after.at("save/week.bck") == older.at("save/week.bck")) {
                       EXPECT_EQ(after.at("save/week.002"), older.at("save/week.002"));
                   }
               });
}

TEST_F(BackupCut, TwoVolumesOverAnOlderArchive) {
    Editions(40000);
    ASSERT_EQ(newer.count("save/week.002"), 1u);
    ASSERT_EQ(newer.count("save/week.003"), 0u);
    EveryPoint([&] { Older(); }, [&](CrashEnv& env) { Backup(env, 40000); },
               [&](const State& after, bool completed) { Check(after, completed); });
}

// --- Restore ---

class RestoreCut : public PowerCutTest {
protected:
    // An archive of the files named, each with the bytes given.
    void Archive(const std::map<std::string, std::string>& files) {
        ArchiveBuilder b;
        for (const auto& [name, bytes] : files) b.Entry(name, bytes, kStamp);
        b.End().Save(dir / "a.bck");
    }
    void Restore(CrashEnv& env, const std::string& target, unsigned threads = 1) {
        TStowpak s;
        ScriptedUi ui;
        s.SetEnv(&env);
        s.SetUi(&ui);
        s.SetRestoreFullPath(true);
        s.SetThreads(threads);
        s.Restore(dir / "a.bck", target);
    }
    // Every name holds what it held before or what the archive holds;
    // after a completed run, what the archive holds. Nothing else changes.
    void Check(const State& before, const State& restored, const State& after, bool completed) {
        const State now = WithoutTemporaries(after);
        for (const auto& [path, bytes] : restored) {
            auto it = now.find(path);
            if (completed) {
                EXPECT_TRUE(it != now.end() && it->second == bytes) << path << " is not what the archive holds";
                continue;
            }
            auto was = before.find(path);
            if (it == now.end()) {
                EXPECT_EQ(was, before.end()) << path << " is gone";
            } else {
                EXPECT_TRUE(it->second == bytes || (was != before.end() && it->second == was->second))
                    << path << " holds neither its old bytes nor the new (" << it->second.size() << " bytes)";
            }
        }
        for (const auto& [path, bytes] : now) {
            if (restored.count(path) || bytes == "<dir>") continue;
            auto was = before.find(path);
            EXPECT_TRUE(was != before.end() && was->second == bytes) << path << " changed outside the targets";
        }
    }

    const std::map<std::string, std::string> files_ = {{"/d/one", RandomData(40000, 3)},
                                                       {"/d/two", "two"},
                                                       {"/d/e/three", CompressibleData(70000, 4)},
                                                       {"/d/empty", ""}};
};

TEST_F(RestoreCut, IntoAnEmptyDirectory) {
    State before, restored;
    for (const auto& [name, bytes] : files_) restored["out" + name] = bytes;
    EveryPoint(
        [&] {
            Archive(files_);
            before = WithoutTemporaries(CrashEnv(dir.path()).AfterCrash(Drop::Everything));
        },
        [&](CrashEnv& env) { Restore(env, dir / "out"); },
        [&](const State& after, bool completed) { Check(before, restored, after, completed); });
}

TEST_F(RestoreCut, OverAnExistingTree) {
    State before, restored;
    for (const auto& [name, bytes] : files_) restored["out" + name] = bytes;
    EveryPoint(
        [&] {
            Archive(files_);
            fs::create_directories(dir / "out/d/e");
            for (const auto& [name, bytes] : files_) WriteFile(dir / ("out" + name), "old " + name);
            before = WithoutTemporaries(CrashEnv(dir.path()).AfterCrash(Drop::Everything));
        },
        [&](CrashEnv& env) { Restore(env, dir / "out"); },
        [&](const State& after, bool completed) { Check(before, restored, after, completed); });
}

// With threads, each run of files is synced on a second thread while the
// next run is written, and takes its names after: runs of 16 directories
// here, half of the names taken already.
TEST_F(RestoreCut, RunsSyncedBesideTheNext) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i)
        files["/d" + std::to_string(i) + "/f"] = i % 3 ? CompressibleData(3000 + i, i) : std::to_string(i);
    State before, restored;
    for (const auto& [name, bytes] : files) restored["out" + name] = bytes;
    EveryPoint(
        [&] {
            Archive(files);
            for (int i = 0; i < 40; i += 2) {
                fs::create_directories(dir / ("out/d" + std::to_string(i)));
                WriteFile(dir / ("out/d" + std::to_string(i) + "/f"), "old");
            }
            before = WithoutTemporaries(CrashEnv(dir.path()).AfterCrash(Drop::Everything));
        },
        [&](CrashEnv& env) {
            env.openFilesLimit = 64;
            Restore(env, dir / "out", 2);
        },
        [&](const State& after, bool completed) { Check(before, restored, after, completed); });
}

TEST_F(RestoreCut, InPlace) {
    State before, restored;
    std::map<std::string, std::string> stored;
    for (const auto& [name, bytes] : files_) {
        stored[dir / ("place" + name)] = bytes;
        restored["place" + name] = bytes;
    }
    EveryPoint(
        [&] {
            Archive(stored);
            fs::create_directories(dir / "place/d/e");
            WriteFile(dir / "place/d/one", "old one");
            WriteFile(dir / "place/d/e/three", "old three");
            before = WithoutTemporaries(CrashEnv(dir.path()).AfterCrash(Drop::Everything));
        },
        [&](CrashEnv& env) { Restore(env, ""); },
        [&](const State& after, bool completed) { Check(before, restored, after, completed); });
}

}  // namespace
