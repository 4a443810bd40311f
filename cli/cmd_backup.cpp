// stowpak backup ARCHIVE [NAME|PATTERN|DIR ...] [options]
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "archive/catalogue.h"
#include "archive/checksums.h"
#include "archive/compare.h"
#include "archive/format.h"
#include "archive/staged_volumes.h"
#include "cli/command.h"
#include "cli/common.h"
#include "cli/compare_report.h"
#include "cli/json_lines.h"
#include "cli/name_list.h"
#include "cli/progress.h"
#include "cli/selection.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"
#include "stowpak/names_and_times.h"

namespace stowpak::cli {
namespace {

struct BackupOptions {
    std::string archive;
    std::vector<std::string> names;
    std::vector<std::string> filesFrom;
    bool null = false;
    std::vector<std::string> excludes;
    std::vector<std::string> excludeFrom;
    bool excludeCaches = false;
    std::vector<std::string> excludeIfPresent;
    bool oneFileSystem = false;
    std::string title;
    bool incremental = false;
    bool clearArchiveBit = false;
    bool keepArchiveBit = false;
    std::string volumeSize;
    bool listing = false;
    bool verbose = false;
    bool dryRun = false;
    bool yes = false;
    bool quiet = false;
    bool json = false;
    bool noSums = false;
    bool noCatalogue = false;
    bool verify = false;
    bool replaceFirst = false;
    bool force = false;
    unsigned threads = 1;  // --threads sets its default
};

// "1400000", "64K" (KiB), "1M", "2G" (binary), "64KB", "1MB" (decimal).
// Returns an empty string on success, otherwise what is wrong.
std::string ParseVolumeSize(const std::string& text, std::int32_t& size) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return "a number of bytes is expected, optionally followed by K, M, G, KB, MB or GB";
    std::string suffix = text.substr(digits);
    for (auto& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::pair<const char*, std::uint64_t> kUnits[] = {
        {"", 1},      {"K", 1024},         {"M", 1024 * 1024},         {"G", 1024 * 1024 * 1024},
        {"KB", 1000}, {"MB", 1000 * 1000}, {"GB", 1000 * 1000 * 1000},
    };
    std::uint64_t unit = 0;
    for (const auto& [name, value] : kUnits) {
        if (suffix == name) unit = value;
    }
    if (unit == 0) return "unknown unit \"" + text.substr(digits) + "\" (K, M, G, KB, MB or GB)";
    errno = 0;
    unsigned long long value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (errno == ERANGE || value > kMax / unit) return "at most 2147483647 bytes (2G less one byte)";
    size = static_cast<std::int32_t>(value * unit);
    return {};
}

// Names from -T (cli/name_list.h); "-" is standard input.
bool ReadNames(const std::string& from, bool null, std::vector<std::string>& names) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (from != "-") {
        file.open(from, std::ios::binary);
        if (!file) {
            ReportError("-T " + from + ": " + std::strerror(errno ? errno : ENOENT));
            return false;
        }
        in = &file;
    }
    if (!ReadNameList(*in, null, names)) {
        ReportError("-T " + from + ": " + std::strerror(errno ? errno : EIO));
        return false;
    }
    return true;
}

// Adds up the sizes of the volumes written, from the first on.
std::int64_t ArchiveBytes(Env& env, const std::string& first, std::uint16_t volumes) {
    std::int64_t total = 0;
    std::string name = first;
    for (std::uint16_t n = 1; n <= volumes; ++n) {
        if (n > 1) name = NextVolumeName(name, n);
        if (!env.FileExists(name)) break;
        total += env.OpenRead(name)->Size();
    }
    return total;
}

// The component's Env for a backup of resolved names. Backup searches for
// each name it is given, in the order given: each search is answered from
// what the selection found a moment before, without looking again (a file
// gone since is passed over at its turn). A file whose own name holds a
// wildcard finds itself there, not its neighbours.
class BackupEnv : public EnvWrapper {
public:
    BackupEnv(Env* target, const Selection& selection) : EnvWrapper(target), selection_(selection) {}

    void FindFiles(const std::string& pattern, int attrMask,
                   const std::function<void(const TSearchRec&)>& match) override {
        if (const FoundFile* found = attrMask == faAnyFile ? Next(pattern) : nullptr) {
            TSearchRec rec;
            rec.Name = ExtractFileName(pattern);
            rec.Attr = found->Attr;
            rec.Size = found->Size;
            rec.Regular = true;
            return match(rec);
        }
        if (!selection_.LiteralWildcardNames.count(pattern)) return EnvWrapper::FindFiles(pattern, attrMask, match);
        const std::string name = ExtractFileName(pattern);
        EnvWrapper::FindFiles(pattern, attrMask, [&](const TSearchRec& rec) {
            if (rec.Name == name) match(rec);
        });
    }

    void FindNames(const std::string& pattern, const std::function<void(const std::string&, bool)>& match) override {
        if (Next(pattern)) return match(ExtractFileName(pattern), true);
        if (!selection_.LiteralWildcardNames.count(pattern)) return EnvWrapper::FindNames(pattern, match);
        const std::string name = ExtractFileName(pattern);
        EnvWrapper::FindNames(pattern, [&](const std::string& found, bool regular) {
            if (found == name) match(found, regular);
        });
    }

    // What the selection found of name, when it is the name the component
    // searched for last (as it does when it lists what it found).
    bool StateFound(const std::string& name, TFileState& state) const {
        if (next_ == 0 || selection_.Files[next_ - 1] != name) return false;
        const FoundFile& found = selection_.Found[next_ - 1];
        state = TFileState();
        state.Size = found.Size;
        state.MTimeSec = found.MTimeSec;
        state.Regular = true;
        return true;
    }

private:
    // What the selection found of pattern, when it is the next name the
    // component was given; nullptr otherwise.
    const FoundFile* Next(const std::string& pattern) {
        if (next_ >= selection_.Files.size() || selection_.Files[next_] != pattern) return nullptr;
        return &selection_.Found[next_++];
    }

    const Selection& selection_;
    std::size_t next_ = 0;
};

// --verify: reads the archive back from its volumes and compares every
// entry with the file it was made from. True when every one matches.
bool Verify(Env& env, const std::string& archive, std::uint16_t volumes, bool quiet, bool json) {
    // What is read must be what the medium holds, not what the system
    // still caches of the writing (the volumes were synced).
    env.DropCache(archive);
    for (std::uint16_t n = 2; n <= volumes; ++n) {
        const std::string name = NextVolumeName(archive, n);
        env.DropCache(name);
        if (!env.FileExists(name)) {
            ReportError("not verified: verification reads every volume where it was written, beside the first, and " +
                        name + " is not there (put the volumes back beside it and run 'stowpak compare --in-place " +
                        archive + "')");
            return false;
        }
    }
    CompareRequest request;
    request.Sources = true;
    CompareReport report({}, "verify", json);
    try {
        CompareArchive(env, archive, request, [&](const ComparedEntry& e) { report.Entry(e); });
    } catch (const std::exception& e) {
        ReportError("verify: " + DescribeWithCauses(e));
        return false;
    }
    if (!quiet || json || report.Differences() > 0) report.Close();
    return report.Differences() == 0;
}

// Checks the options and turns them into what the selection needs (the
// names, read from -T files too, the exclusions, the archive's full name).
// Makes an archive left half renamed whole first, and refuses one that is
// not to be replaced. kExitOk, or the exit status to end with.
int ReadRequest(const BackupOptions& o, Env& env, SelectionRequest& request, std::int32_t& maxSize) {
    if (o.archive == "-") {
        ReportError("-: the archive must be a file; volumes need seeking");
        return kExitUsage;
    }
    if (!o.volumeSize.empty()) {
        if (std::string problem = ParseVolumeSize(o.volumeSize, maxSize); !problem.empty()) {
            ReportError("--volume-size " + o.volumeSize + ": " + problem);
            return kExitUsage;
        }
    }
    if (o.names.empty() && o.filesFrom.empty()) {
        ReportError(
            "no names to back up: give files, patterns or directories, or -T FILE (see 'stowpak backup --help')");
        return kExitUsage;
    }
    request.Names = o.names;
    for (const std::string& from : o.filesFrom) {
        if (!ReadNames(from, o.null, request.Names)) return kExitFailure;
    }
    request.Excludes = o.excludes;
    for (const std::string& from : o.excludeFrom) {
        if (!ReadExcludeFile(env, from, request.Excludes)) return kExitFailure;
    }
    for (const std::string& name : o.excludeIfPresent) {
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            ReportError("--exclude-if-present " + name + ": the name of a file is expected, without '/'");
            return kExitUsage;
        }
    }
    request.ExcludeCaches = o.excludeCaches;
    request.ExcludeIfPresent = o.excludeIfPresent;
    request.OneFileSystem = o.oneFileSystem;
    // Before any file is looked at or anything written: swapped arguments
    // must not cost the file named first.
    // An archive left half renamed is made whole first: it is what this run
    // replaces, and what stays should this run not complete.
    if (!PlacingFinished(env, o.archive)) return kExitFailure;
    if (!o.force && !ArchiveReplaceable(env, o.archive, o.incremental)) return kExitFailure;
    request.Archive = ExpandFileName(env, o.archive);
    request.Incremental = o.incremental;
    request.Verbose = o.verbose;
    return kExitOk;
}

int DryRun(const BackupOptions& o, const Selection& selection, const std::string& archive) {
    for (const std::size_t i : selection.ToStore) std::cout << EscapeName(selection.Files[i]) << '\n';
    if (!o.quiet)
        std::cout << selection.ToStore.size() << (selection.ToStore.size() == 1 ? " file, " : " files, ")
                  << FormatSize(selection.Bytes) << " would be stored in " << EscapeName(archive)
                  << " (dry run: nothing written)\n";
    return selection.LeftOut > 0 ? kExitPartial : kExitOk;
}

void Configure(TStowpak& stowpak, const BackupOptions& o, std::int32_t maxSize) {
    stowpak.SetBackupTitle(o.title);
    if (o.incremental) stowpak.SetBackupMode(bmIncremental);
    // A full backup is a normal one unless asked otherwise: it marks what it
    // stored, so the next --incremental stores what changed since.
    stowpak.SetSetArchiveFlag(!o.keepArchiveBit);
    stowpak.SetMaxSize(maxSize);
    stowpak.SetSaveFileID(o.listing);
    stowpak.SetThreads(o.threads);
    // An older archive of this name stays whole until this one is
    // complete; with --yes every volume stays beside the first, so all of
    // them take their names at the end.
    stowpak.SetSafeReplace(true);
    stowpak.SetVolumesStayTogether(o.yes);
    // The selection has just looked at every file and left out those it
    // cannot read; BackupEnv answers the component's searches from it.
    stowpak.SetSizesFromSearch(true);
}

// --replace-first: the older archive's space is needed (a removable
// medium), so it goes now, as the user asked, with its checksum file and
// catalogue. False (and said) when something of it stays.
bool RemoveOlderFirst(Env& env, const std::string& archive) {
    std::vector<std::string> left = RemoveVolumesFrom(env, archive, 1);
    if (!RemoveChecksumFile(env, archive)) left.push_back(ChecksumFileName(archive));
    if (!RemoveCatalogue(env, archive)) left.push_back(CatalogueFileName(archive));
    if (left.empty()) return true;
    ReportError(left.front() + ": cannot be removed (--replace-first); nothing was written");
    return false;
}

// What the component told of the files while it stored them.
class Stored {
public:
    explicit Stored(const std::vector<std::string>& files) : files_(files), stored_(files.size()) {}

    // The component stores the files in the order it was given them, so
    // name is looked for from the last one stored on (and, should that
    // ever fail, among all of them).
    void Add(const std::string& name) {
        std::size_t i = next_;
        while (i < files_.size() && files_[i] != name) ++i;
        if (i == files_.size()) i = std::find(files_.begin(), files_.end(), name) - files_.begin();
        if (i == files_.size() || stored_[i]) return;
        stored_[i] = true;
        next_ = i;
        ++count_;
    }
    bool Has(std::size_t i) const { return stored_[i]; }
    std::size_t Count() const { return count_; }

    std::unordered_set<std::string> unreadable;  // at their turn (reported then)
    std::int64_t notMarked = 0;

private:
    const std::vector<std::string>& files_;
    std::vector<bool> stored_;  // by place in files_
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

// Says why a backup did not complete and what it left.
void ReportIncomplete(Env& env, const BackupOptions& o, const TStowpak& stowpak, const OperationFeedback& feedback,
                      const std::string& archive, std::uint16_t volumes) {
    // Without --yes a volume takes its name before the question for the
    // next, so an older archive may be replaced in part already.
    const bool asked = !o.yes && feedback.LastVolume() > 0;
    const std::string left =
        !asked ? (env.FileExists(archive) ? EscapeName(archive) + " is as it was" : "no archive was written")
               : "the archive is incomplete";
    if (feedback.Stalled()) {
        ReportError("volume " + std::to_string(volumes) + " received no data: " + stowpak.CurrentFile() +
                    " does not fit (volume size too small, or too little free space); " + left);
    } else {
        ReportError("backup cancelled; " + left);
    }
}

// Reports every name the selection meant to store that the component
// passed over without a word: one no longer a file at its turn, or a
// volume of the archive it replaces or a listing file this very backup
// wrote. Returns how many of them count as not stored, with those it
// could not open.
int ReportPassedOver(Env& env, const BackupOptions& o, const Selection& selection, const Stored& stored) {
    int vanished = static_cast<int>(stored.unreadable.size());
    for (const std::size_t i : selection.ToStore) {
        const std::string& name = selection.Files[i];
        if (stored.Has(i) || stored.unreadable.count(name)) continue;
        if (env.FileExists(name)) {
            if (o.verbose) ReportError(name + ": a volume or listing file of the archive being written; not stored");
            continue;
        }
        ReportError(name + ": gone before its turn; not stored");
        ++vanished;
    }
    return vanished;
}

// The closing line on standard output, plain or as JSON (the JSON line is
// printed later, after --verify has had its say).
void Summarize(Env& env, const BackupOptions& o, const TStowpak& stowpak, const Stored& stored,
               const std::string& archive, std::uint16_t volumes, double seconds, int notStored, bool sideFilesWritten,
               Json& summary) {
    if (o.json) {
        summary = {{"type", "summary"}};
        SetName(summary, "archive", archive);
        summary["files"] = stored.Count();
        summary["bytes_read"] = stowpak.DoneBytes();
        summary["bytes_written"] = ArchiveBytes(env, archive, volumes);
        summary["volumes"] = volumes;
        summary["seconds"] = seconds;
        summary["not_stored"] = notStored;
        summary["not_marked"] = stored.notMarked;
        summary["checksums_and_catalogue_written"] = sideFilesWritten;
        return;
    }
    if (o.quiet) return;
    const std::int64_t written = ArchiveBytes(env, archive, volumes);
    const std::int64_t read = stowpak.DoneBytes();
    // The share the archive takes of what was read; none when its records
    // outweigh the data (a few small files), nor a rate for a run too short
    // to measure.
    char ratio[32] = "";
    if (read > 0 && written <= read)
        std::snprintf(ratio, sizeof ratio, " (%.1f%%)",
                      100.0 * static_cast<double>(written) / static_cast<double>(read));
    const std::string rate = FormatRate(read, seconds);
    const std::size_t files = stored.Count();
    std::cout << EscapeName(archive) << ": " << files << (files == 1 ? " file" : " files") << " stored, "
              << FormatSize(read) << " in " << FormatSize(written) << ratio << ", " << volumes
              << (volumes == 1 ? " volume" : " volumes") << (rate.empty() ? "" : ", " + rate) << '\n';
}

int RunBackup(const BackupOptions& o) {
    Env& env = *Env::Default();
    SelectionRequest request;
    std::int32_t maxSize = 0;
    if (const int status = ReadRequest(o, env, request, maxSize); status != kExitOk) return status;
    const std::string& archive = request.Archive;

    Selection selection = SelectFiles(env, request);
    if (selection.NoMatch > 0) {
        ReportError("nothing was written" +
                    std::string(env.FileExists(archive) ? "; " + archive + " is unchanged" : ""));
        return kExitUsage;
    }
    if (InterruptRequested()) {
        ReportError("backup cancelled before anything was written");
        return kExitFailure;
    }
    if (o.dryRun) return DryRun(o, selection, archive);

    TStowpak stowpak;
    BackupEnv backupEnv(&env, selection);
    stowpak.SetEnv(&backupEnv);
    Configure(stowpak, o, maxSize);
    if (o.replaceFirst && !RemoveOlderFirst(env, archive)) return kExitFailure;

    // With --yes every volume goes to the same directory, so a volume that
    // took no data at all means no later one will either (the volume size
    // is too small, or the disk too full for the rest of the file):
    // answering OK again would only write empty volumes forever.
    VolumeQuestion question{[&archive](std::uint16_t volume) { return NextVolumeName(archive, volume); }, true};
    OperationFeedback feedback(stowpak, o.quiet, o.yes, question,
                               [&stowpak](std::uint16_t) { return stowpak.DoneBytes(); });

    Stored stored(selection.Files);
    // A file that cannot be opened at its turn is left out and said so,
    // as one that cannot be read at the selection is.
    stowpak.OnUnreadableFile = [&](const std::string& name, const std::string& reason) {
        stored.unreadable.insert(name);
        feedback.Progress().Clear();
        ReportError(name + ": " + reason + "; not stored");
    };
    stowpak.OnNotMarked = [&](const std::string&, int) { ++stored.notMarked; };
    std::string last;
    stowpak.OnStoringFile = [&](const std::string& name) {
        if (name == last) return;
        last = name;
        stored.Add(name);
        if (o.verbose) {
            feedback.Progress().Clear();
            std::cout << EscapeName(name) << '\n' << std::flush;
        }
    };

    // An older checksum file and catalogue go before the archive is
    // written (when they cannot, nothing is written); the new ones are
    // named only once the backup completed.
    BackupChecksums sums(stowpak, env, archive, !o.noSums);
    BackupCatalogue catalogue(
        stowpak, env, archive, !o.noCatalogue,
        [&backupEnv](const std::string& name, TFileState& state) { return backupEnv.StateFound(name, state); });
    const bool completed = stowpak.Backup(selection.Files, archive);
    const double seconds = feedback.Progress().Elapsed();
    feedback.Progress().Clear();
    const auto volumes = static_cast<std::uint16_t>(1 + feedback.Accepted());
    if (!completed) {
        ReportIncomplete(env, o, stowpak, feedback, archive, volumes);
        return kExitFailure;
    }

    const int notStored = selection.LeftOut + ReportPassedOver(env, o, selection, stored);
    bool sideFilesWritten = true;
    for (const std::string& problem : {sums.Commit(), catalogue.Commit()}) {
        if (problem.empty()) continue;
        ReportError(problem);
        sideFilesWritten = false;
    }

    Json summary;
    Summarize(env, o, stowpak, stored, archive, volumes, seconds, notStored, sideFilesWritten, summary);
    if (stored.notMarked > 0) {
        ReportError(std::to_string(stored.notMarked) + (stored.notMarked == 1 ? " file" : " files") +
                    " could not be marked as backed up; the next --incremental stores them again");
    }
    const bool verified = !o.verify || Verify(env, archive, volumes, o.quiet, o.json);
    if (o.json) {
        if (o.verify) summary["verified"] = verified;
        PrintJsonLine(summary);
        std::fflush(stdout);
    }
    if (notStored > 0) {
        ReportError(std::to_string(notStored) + (notStored == 1 ? " name" : " names") +
                    " could not be stored (see above)");
        return kExitPartial;
    }
    return sideFilesWritten && verified ? kExitOk : kExitPartial;
}

const CommandRegistration kBackup(20, [](CLI::App& app) {
    auto o = std::make_shared<BackupOptions>();
    auto* cmd = AddCommand(
        app, "backup", "Back up files and directory trees into an archive",
        "Names, patterns and directories are taken from the working directory; each file is stored under\n"
        "its full path. A directory is stored whole: every file below it, depth first, in byte order of\n"
        "the names. A symbolic link to a file is stored as that file's content under the link's name; links\n"
        "to directories inside a tree are not followed, and FIFOs, sockets and devices are passed over. An\n"
        "archive holds files only, so empty directories are not stored (-v names them). A pattern (* and ?,\n"
        "quoted so that the shell leaves it alone) matches the entries of one directory, \"*.*\" all of them;\n"
        "it does not descend into the directories it matches. A name that matches nothing stops the backup\n"
        "before anything is written. A file that cannot be read is reported and left out, and the backup\n"
        "goes on (exit status 1). A file of 2 GiB or more goes on in a further volume beside the first,\n"
        "without a question: an archive's data segment holds at most 2 GiB.\n"
        "An archive of the same name is replaced only once the new one is complete: volumes are written\n"
        "under temporary names (.NAME.stowpak-XXXXXX) beside it, synced, and renamed at the end (without\n"
        "--yes, each volume just before the question for the next, as the medium may then be taken away);\n"
        "a failed, cancelled or killed backup leaves the old archive and its checksum file as they were.\n"
        "--replace-first removes the old archive before anything is written, for a medium without room\n"
        "for both.\n"
        "A full backup marks every file it stores as backed up, so that a later --incremental stores only\n"
        "what changed since (use two archives: the full one, then one per incremental); --keep-archive-bit\n"
        "makes a copy that marks nothing.\n"
        "An existing ARCHIVE is replaced only when it is an archive (its first volume) or empty: any other\n"
        "file, or a later volume, is left as it is and nothing is read or written (exit status 2) unless\n"
        "--force is given. With --incremental, an archive whose catalogue says it holds a full backup is not\n"
        "replaced either (exit status 2): the incrementals after it build on it.\n"
        "Volumes after the first are named like the archive with the extension .002, .003, ...\n"
        "A completed backup writes ARCHIVE.xxh128 beside the first volume: the XXH3-128 of each stored\n"
        "file and the name restore gives it below its target, as xxhsum -H2 writes them. 'stowpak test'\n"
        "checks the archive against it; 'xxhsum -c --strict ARCHIVE.xxh128' run in the directory a restore\n"
        "wrote into checks the restored files (run from / it checks the originals).\n"
        "It also writes the catalogue ARCHIVE.files: the kind of backup, its title and start time, and\n"
        "every file the names found, stored or not, with its size and time (docs/backup.md has the\n"
        "format). 'stowpak restore --set' and 'stowpak list --set' read it.");
    cmd->add_option("ARCHIVE", o->archive, "The archive to create (its first volume), e.g. week.bck")->required();
    cmd->add_option("NAME", o->names, "Files, patterns or directories to store");
    cmd->add_option("-T,--files-from", o->filesFrom,
                    "Read names, patterns or directories from FILE, one a line ('-': standard input)")
        ->allow_extra_args(false);
    cmd->add_flag("--null", o->null, "Names read with -T are ended by NUL bytes (find -print0)");
    cmd->add_option("--exclude", o->excludes,
                    "Leave out what matches PATTERN (* and ?), by full name or by last component; repeatable")
        ->allow_extra_args(false);
    cmd->add_option("-X,--exclude-from", o->excludeFrom,
                    "Read --exclude patterns from FILE, one a line; empty lines and lines that begin with # are "
                    "passed over; repeatable")
        ->type_name("FILE")
        ->allow_extra_args(false);
    cmd->add_flag("--exclude-caches", o->excludeCaches,
                  "Leave out every directory that holds a CACHEDIR.TAG beginning with the cache directory signature "
                  "(Signature: 8a477f597d28d172789f06886806bc55)");
    cmd->add_option("--exclude-if-present", o->excludeIfPresent,
                    "Leave out every directory that holds an entry named NAME (such as .nobackup); repeatable")
        ->type_name("NAME")
        ->allow_extra_args(false);
    cmd->add_flag("--one-file-system", o->oneFileSystem,
                  "Stay on the file system of each directory named: do not descend into one mounted below it");
    cmd->add_option("--title", o->title, "Title written into the archive");
    cmd->add_flag("--incremental", o->incremental,
                  "Store only files changed since their last backup (and mark them, unless --keep-archive-bit)");
    auto* keep = cmd->add_flag("--keep-archive-bit", o->keepArchiveBit,
                               "Mark nothing as backed up: a copy that leaves the next --incremental as it was");
    cmd->add_flag("--clear-archive-bit", o->clearArchiveBit, "Mark each file stored whole as backed up (the default)")
        ->excludes(keep);
    cmd->add_option("--volume-size", o->volumeSize,
                    "Largest volume in bytes (K, M, G: binary; KB, MB, GB: decimal); 0, the default, for no limit. "
                    "A volume may pass it by up to one chunk and its records (about 33 KB)");
    cmd->add_flag(
        "--replace-first", o->replaceFirst,
        "Remove an archive of the same name (its volumes, checksum file and catalogue) before writing, for a medium "
        "without room for both");
    cmd->add_flag("--listing", o->listing, "Write a listing file FILEnnn.ID beside each volume");
    cmd->add_flag("-v,--verbose", o->verbose, "Print each name as it is stored (and say what cannot be stored)");
    cmd->add_flag("-n,--dry-run", o->dryRun, "Print what would be stored and the totals; write nothing, mark nothing");
    cmd->add_flag("--yes,-y", o->yes, "Answer OK when the next volume is needed (volumes go to the same directory)");
    cmd->add_flag("--quiet,-q", o->quiet, "No progress display and no line of totals (with --dry-run too)");
    // Standard output then holds JSON alone: the names of -v and of a dry
    // run are lines of text.
    cmd->add_flag("--json", o->json,
                  "Close with the totals as one JSON object on a line (docs/json.md); --verify's entries are "
                  "JSON objects too")
        ->excludes("-v")
        ->excludes("-n");
    cmd->add_flag("--verify", o->verify,
                  "Once the archive is complete, read it back and compare every file with its source (exit 1 when "
                  "any differs)");
    cmd->add_flag("--force", o->force, "Replace ARCHIVE also when it is a file that is not a stowpak archive");
    cmd->add_flag("--no-sums", o->noSums,
                  "Write no checksum file ARCHIVE.xxh128 (an old one of that name is removed all the same)");
    cmd->add_flag("--no-catalogue", o->noCatalogue,
                  "Write no catalogue ARCHIVE.files (an old one of that name is removed all the same)");
    AddThreadsOption(cmd, o->threads, "read and compress ahead");
    cmd->callback([o] {
        const CancelOnSignals cancelOnSignals;
        SetExitStatus(Guarded([&] { return RunBackup(*o); }));
    });
});

}  // namespace
}  // namespace stowpak::cli
