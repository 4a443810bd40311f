// Files a backup writes beside its archive's first volume (the checksum
// file ARCHIVE.xxh128, the catalogue ARCHIVE.files), all by one rule: a
// side file of an older archive must never stand beside the new one, not
// even after a crash, and a new one takes its name only once the archive
// is complete and its bytes are on the medium.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "stowpak/env.h"

namespace stowpak {

class TStowpak;

// A side file written under a temporary name beside the archive as the
// backup goes. Nothing here raises while the backup runs (a failure to
// create or write the file must not fail the backup); Commit syncs it,
// gives it its name and syncs the directory, and raises what went wrong as
// "Cannot write WHAT NAME" with the reason as its cause. Destroyed
// without Commit, it removes the temporary file.
class StagedSideFile {
public:
    // name: the side file's full name, beside archive; what: its kind in
    // words ("checksum file").
    StagedSideFile(Env& env, const std::string& archive, std::string name, std::string what);
    ~StagedSideFile();
    StagedSideFile(const StagedSideFile&) = delete;
    StagedSideFile& operator=(const StagedSideFile&) = delete;

    const std::string& Name() const { return name_; }
    void Write(const std::string& text);
    void Commit();

private:
    void Discard() noexcept;

    Env& env_;
    const std::string name_;
    const std::string what_;
    std::unique_ptr<TDirectory> dir_;
    std::unique_ptr<TStream> file_;
    std::string temp_;
    std::exception_ptr failure_;
};

// Removes the side file name of archive, durably. Returns false when one
// is still there (it could not be removed).
bool RemoveSideFile(Env& env, const std::string& archive, const std::string& name);

// Removes an older archive's side file name (its kind in words: what) at
// the moment the rule above asks: with the component's SafeReplace, just
// before the first volume takes its name (a backup that fails or is
// cancelled leaves the old archive with it); without, now, before the
// archive is overwritten from its first byte. When the file cannot go it
// raises "NAME: the WHAT of an older archive cannot be removed; ...": from
// the constructor (the backup must then not start), or from the
// component's OnReplacing (the backup fails before any volume takes its
// name). For the life of this object the component's OnReplacing removes
// the file and then runs what the caller had set there, which is put back
// when it goes.
class RemoveBeforeReplacing {
public:
    RemoveBeforeReplacing(TStowpak& component, Env& env, const std::string& archive, const std::string& name,
                          const std::string& what);
    ~RemoveBeforeReplacing();
    RemoveBeforeReplacing(const RemoveBeforeReplacing&) = delete;
    RemoveBeforeReplacing& operator=(const RemoveBeforeReplacing&) = delete;

private:
    TStowpak& component_;
    std::function<void()> replacing_;
    bool hooked_ = false;
};

}  // namespace stowpak
