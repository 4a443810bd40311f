// The worlds the component's tests run in, for the test files that share
// them: a restore's scratch directory, archive and target, and a backup's
// component on a fault-injecting Env. Both give the component UI services
// that never reach the terminal: Cancel unless a test scripts answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stowpak/backup.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace stowpak::testing {

// The archive's name and the target directory's are given, not made.
class RestoreFixture : public ::testing::Test {
protected:
    RestoreFixture() { s.SetUi(&ui); }

    std::int32_t Restore(const std::string& targetDir) { return s.Restore(archive, targetDir); }

    TempDir dir;
    std::string archive = dir / "a.bck";
    std::string out = dir / "out";
    TStowpak s;
    ScriptedUi ui;
};

// The files to store, the archive and its directory are the test's.
struct BackupWorld {
    BackupWorld() {
        s.SetEnv(&env);
        s.SetUi(&ui);
    }
    BackupWorld(const BackupWorld&) = delete;
    BackupWorld& operator=(const BackupWorld&) = delete;

    FaultEnv env;
    ScriptedUi ui;
    TStowpak s;
};

}  // namespace stowpak::testing
