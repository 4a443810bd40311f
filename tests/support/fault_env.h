// An Env that passes everything to the real one except the faults a test
// asks for: a free-space figure, a stream whose writes fail after a number
// of bytes, names that cannot be opened, scripted answers to the next-disk
// prompt. This is how tests show what a real disk cannot on demand.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "stowpak/env.h"
#include "stowpak/ui.h"

namespace stowpak::testing {

class FaultEnv : public EnvWrapper {
public:
    FaultEnv() : EnvWrapper(Env::Default()) {}

    // DiskFree() answers this instead of asking the system (unset: real).
    std::function<std::int64_t()> diskFree;
    // Names whose OpenRead raises EFOpenError.
    std::set<std::string> unopenable;
    // Streams created after this many bytes written in total through
    // Create()d streams raise EWriteError (negative: never).
    std::int64_t failWritesAfter = -1;
    // Called on every OpenRead before it happens (e.g. to delete a file).
    std::function<void(const std::string&)> beforeOpenRead;
    // CreateTempAt refuses with this errno (0: never), as a directory that
    // takes no new file does; run as root, a read-only one would not.
    int refuseNewFiles = 0;
    // Names whose streams end after this many bytes, whatever their size
    // at opening says: a file cut short while it is read, at a point that
    // does not depend on when it is read.
    std::map<std::string, std::int64_t> endReadsAfter;
    // Names whose streams raise EReadError (with the system's EIO as its
    // cause) once this many bytes were read.
    std::map<std::string, std::int64_t> failReadsAfter;
    // OpenRead is safe to call from several threads at once as long as
    // the test changes none of the above meanwhile (beforeOpenRead aside,
    // which runs on whatever thread opens).

    std::unique_ptr<TStream> OpenRead(const std::string& name) override;
    // Streams from Create, CreateTempAt and RewriteAt count their writes
    // against failWritesAfter.
    std::unique_ptr<TStream> Create(const std::string& name) override;
    std::unique_ptr<TStream> CreateTempAt(const TDirectory& dir, const std::string& forName, unsigned mode,
                                          std::string& tempName) override;
    std::unique_ptr<TStream> RewriteAt(const TDirectory& dir, const std::string& name) override;
    std::int64_t DiskFree() override { return diskFree ? diskFree() : EnvWrapper::DiskFree(); }
    // OpenFilesLimit() answers this instead of asking the system (0: real).
    std::size_t openFilesLimit = 0;
    std::size_t OpenFilesLimit() override { return openFilesLimit ? openFilesLimit : EnvWrapper::OpenFilesLimit(); }

    std::int64_t bytesWritten = 0;
};

// UI services for tests, given to a component with SetUi: counts message
// deliveries, answers the OK/Cancel box from a script (OK when the script
// is empty unless defaultAnswer says otherwise) and records every prompt.
class ScriptedUi : public UiServices {
public:
    void ProcessMessages() override;
    bool InformationOkCancel(const std::string& title, const std::string& text) override;

    std::function<void()> onProcessMessages;
    std::deque<bool> answers;
    bool defaultAnswer = false;
    std::vector<std::string> prompts;
    int messagesDelivered = 0;
};

}  // namespace stowpak::testing
