// The component's properties and small operations, shared by Backup and
// Restore.
#include "stowpak/backup.h"

#include <memory>

#include "archive/format.h"
#include "stowpak/exception.h"

namespace stowpak {

std::string TStowpak::Version() const { return "1.30"; }

// Accepts any value and drops it, so the Version entry in the property table can be written like
// the others while Version() stays constant.
void TStowpak::SetVersion(const std::string&) {}

void TStowpak::SetBackupMode(TBackupMode value) {
    // Choosing the mode already set changes nothing: a caller who turned clearing off after
    // choosing bmIncremental keeps that choice when the mode is set again.
    if (value == FBackupMode) return;
    // An incremental backup without clearing the bit would select the same
    // files again next time, so choosing it switches clearing on.
    if (value == bmIncremental) FSetArchiveFlag = true;
    // Leaving bmIncremental does not turn FSetArchiveFlag back off; it stays as it was last set.
    FBackupMode = value;
}

// Rounds down, so 999 of 1000 gives 99, and 100 is not reached before done equals total.
TPercentage TStowpak::PercentOf(std::int64_t done, std::int64_t total) {
    // Tested before done, so 0 of 0 counts as finished (100); it also keeps the division below
    // from dividing by zero.
    if (total <= 0) return 100;
    if (done <= 0) return 0;
    // done * 100 cannot overflow for counts below 2^56.
    std::int64_t q = done > (INT64_MAX / 100) ? 255 : done * 100 / total;
    // The cap is 255, not 100: 5 of 4 gives 125, and 3 of 1 gives 300, returned as 255.
    return static_cast<TPercentage>(q > 255 ? 255 : q);
}

void TStowpak::Progress(const std::string& filename, TPercentage percent) {
    // With no handler assigned, FContinue keeps its value.
    if (OnProgress) OnProgress(this, filename, percent, FContinue);
}

std::string TStowpak::ReadArchiveTitle(const std::string& ArchiveName) {
    std::string title;
    // A missing file gives an empty title, not an exception.
    if (!env().FileExists(ArchiveName)) return title;
    try {
        std::unique_ptr<TStream> s = env().OpenRead(ArchiveName);
        // The title is stored as a 32-bit length followed by its text, and nothing after it is
        // read here.
        title = ReadText(*s, ReadInt32(*s));
    } catch (const Exception&) {
        // Failures to open and to read end in this one message; exceptions not derived from
        // Exception pass through unchanged.
        RaiseWithCause(Exception("Cannot read archive"));
    }
    return title;
}

namespace {
// The cast is not checked at run time: c must really be a T, here the TStowpak whose table is
// used.
template <typename T>
const T& As(const TComponent& c) {
    return static_cast<const T&>(c);
}
template <typename T>
T& As(TComponent& c) {
    return static_cast<T&>(c);
}
// An unassigned handler becomes an any without a value; wrapped as it is, it would look assigned
// to has_value().
std::any EventValue(const auto& f) { return f ? std::any(f) : std::any(); }
template <typename F>
F EventFrom(const PropertyValue& v) {
    const auto& a = std::get<std::any>(v);
    // The reverse of EventValue: an any without a value clears the handler.
    if (!a.has_value()) return F();
    if (const F* f = std::any_cast<F>(&a)) return *f;
    // The pointer form of any_cast matches the exact type only, so a bare lambda stored in the any
    // ends here too; it must be wrapped as F first.
    throw Exception("Invalid property value");
}
}  // namespace

const std::vector<PropertyInfo>& TStowpak::PublishedProperties() const {
    using S = TStowpak;
    // Built once, on the first call, and shared by all components; the accessors capture nothing
    // and work on the component passed in. BackupMode stands before SetArchiveFlag: if values are
    // applied in table order, a false flag survives bmIncremental, while the reverse order would
    // turn it on again.
    static const std::vector<PropertyInfo> table = {
        {"Version",
         PropertyKind::String,
         {},
         [](const TComponent& c) -> PropertyValue { return As<S>(c).Version(); },
         [](TComponent& c, const PropertyValue& v) { As<S>(c).SetVersion(std::get<std::string>(v)); }},
        {"BackupTitle",
         PropertyKind::String,
         {},
         [](const TComponent& c) -> PropertyValue { return As<S>(c).BackupTitle(); },
         [](TComponent& c, const PropertyValue& v) { As<S>(c).SetBackupTitle(std::get<std::string>(v)); }},
        {"BackupMode",
         PropertyKind::Enumeration,
         {"bmAll", "bmIncremental"},
         [](const TComponent& c) -> PropertyValue { return std::int64_t{As<S>(c).BackupMode()}; },
         [](TComponent& c, const PropertyValue& v) {
             // Goes through the setter, so choosing bmIncremental here also turns on clearing.
             As<S>(c).SetBackupMode(static_cast<TBackupMode>(std::get<std::int64_t>(v)));
         }},
        {"RestoreMode",
         PropertyKind::Enumeration,
         {"rmAll", "rmNoOverwrite", "rmNewer", "rmExisting", "rmExistingNewer"},
         [](const TComponent& c) -> PropertyValue { return std::int64_t{As<S>(c).RestoreMode()}; },
         [](TComponent& c, const PropertyValue& v) {
             As<S>(c).SetRestoreMode(static_cast<TRestoreMode>(std::get<std::int64_t>(v)));
         }},
        {"MaxSize",
         PropertyKind::Integer,
         {},
         [](const TComponent& c) -> PropertyValue { return std::int64_t{As<S>(c).MaxSize()}; },
         [](TComponent& c, const PropertyValue& v) {
             // Narrowed to 32 bits: the value must fit, since 4294967296 would arrive as 0.
             As<S>(c).SetMaxSize(static_cast<std::int32_t>(std::get<std::int64_t>(v)));
         }},
        {"SetArchiveFlag",
         PropertyKind::Boolean,
         {},
         [](const TComponent& c) -> PropertyValue { return As<S>(c).SetArchiveFlag(); },
         [](TComponent& c, const PropertyValue& v) { As<S>(c).SetSetArchiveFlag(std::get<bool>(v)); }},
        {"OnProgress",
         PropertyKind::Event,
         {},
         [](const TComponent& c) -> PropertyValue { return EventValue(As<S>(c).OnProgress); },
         [](TComponent& c, const PropertyValue& v) { As<S>(c).OnProgress = EventFrom<TProgressEvent>(v); }},
        {"OnNeedDisk",
         PropertyKind::Event,
         {},
         [](const TComponent& c) -> PropertyValue { return EventValue(As<S>(c).OnNeedDisk); },
         [](TComponent& c, const PropertyValue& v) { As<S>(c).OnNeedDisk = EventFrom<TNeedDiskEvent>(v); }},
        {"OnRestoreFile",
         PropertyKind::Event,
         {},
         [](const TComponent& c) -> PropertyValue { return EventValue(As<S>(c).OnRestoreFile); },
         [](TComponent& c, const PropertyValue& v) { As<S>(c).OnRestoreFile = EventFrom<TRestoreFileEvent>(v); }},
        {"RestoreFullPath",
         PropertyKind::Boolean,
         {},
         [](const TComponent& c) -> PropertyValue { return As<S>(c).RestoreFullPath(); },
         [](TComponent& c, const PropertyValue& v) { As<S>(c).SetRestoreFullPath(std::get<bool>(v)); }},
        {"SaveFileID",
         PropertyKind::Boolean,
         {},
         [](const TComponent& c) -> PropertyValue { return As<S>(c).SaveFileID(); },
         [](TComponent& c, const PropertyValue& v) { As<S>(c).SetSaveFileID(std::get<bool>(v)); }},
    };
    return table;
}

}  // namespace stowpak
