/*
 * Writes and reads the list of files kept beside an archive as text: four header lines, then one
 * line for each file. During a backup, BackupCatalogue hooks into the component's events: a found
 * name becomes an entry, and a stored name marks its entry. Commit then formats the entries and
 * hands the text to the staged side file, so it belongs after the backup has run. Reading goes the
 * other way, line by line, and raises an exception naming the file and line at the first one that
 * does not fit. The format and parse functions must change together.
 */
#include "archive/catalogue.h"

#include <charconv>
#include <chrono>

#include "archive/checksums.h"
#include "stowpak/backup.h"
#include "stowpak/exception.h"

namespace stowpak {

namespace {

constexpr std::string_view kMagic = "stowpak catalogue ";

// "KEY VALUE" or, escaped, "\KEY VALUE".
std::string KeyLine(const std::string& key, const std::string& value) {
    if (std::optional<std::string> escaped = EscapedLineName(value)) return "\\" + key + " " + *escaped + "\n";
    return key + " " + value + "\n";
}

// Reverses KeyLine. The blank after the key is required even when the value is empty, so "title"
// alone is refused while "title " gets as far as LineName.
std::optional<std::string> KeyValue(std::string_view text, std::string_view key) {
    const bool escaped = !text.empty() && text[0] == '\\';
    if (escaped) text.remove_prefix(1);
    if (text.size() < key.size() + 1 || text.substr(0, key.size()) != key || text[key.size()] != ' ')
        return std::nullopt;
    text.remove_prefix(key.size() + 1);
    return LineName(text, escaped);
}

// A decimal number up to the next space (or the end); advances text.
template <typename T>
bool Number(std::string_view& text, T& value, bool lastField) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
    if (lastField) return text.empty();
    if (text.empty() || text[0] != ' ') return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::string CatalogueFileName(const std::string& archive) { return archive + ".files"; }

std::string FormatCatalogueHeader(const Catalogue& c) {
    std::string nsec = std::to_string(c.StartedNsec);
    // Padded on the left to nine digits, because the part after the dot is read as a count of
    // nanoseconds: 5000 is written as 000005000.
    nsec.insert(0, 9 - std::min<std::size_t>(9, nsec.size()), '0');
    return std::string(kMagic) + std::to_string(Catalogue::kVersion) + "\n" + "kind " +
           (c.Incremental ? "incremental" : "full") + "\n" + KeyLine("title", c.Title) + "started " +
           std::to_string(c.StartedSec) + "." + nsec + "\n";
}

// The backslash stands before the S or the dash, so a reader knows that the name is escaped before
// it reaches it. The name comes last and needs no delimiter, whatever blanks it holds.
std::string FormatCatalogueLine(const CatalogueEntry& e) {
    const std::optional<std::string> escaped = EscapedLineName(e.Name);
    return (escaped ? "\\" : "") + std::string(e.Stored ? "S " : "- ") + std::to_string(e.Size) + " " +
           std::to_string(e.MTime) + " " + (escaped ? *escaped : e.Name);
}

std::optional<CatalogueEntry> ParseCatalogueLine(std::string_view text) {
    const bool escaped = !text.empty() && text[0] == '\\';
    if (escaped) text.remove_prefix(1);
    if (text.size() < 2 || (text[0] != 'S' && text[0] != '-') || text[1] != ' ') return std::nullopt;
    CatalogueEntry e;
    e.Stored = text[0] == 'S';
    text.remove_prefix(2);
    // A negative size is refused but a negative time is accepted, as files may be dated before
    // 1970. Since Number takes a single blank, further blanks belong to the name; an empty name is
    // refused.
    if (!Number(text, e.Size, false) || e.Size < 0 || !Number(text, e.MTime, false) || text.empty())
        return std::nullopt;
    std::optional<std::string> name = LineName(text, escaped);
    if (!name) return std::nullopt;
    e.Name = std::move(*name);
    return e;
}

Catalogue ReadCatalogue(Env& env, const std::string& fileName) {
    std::string text;
    {
        const std::unique_ptr<TStream> file = env.OpenRead(fileName);
        char chunk[64 * 1024];
        while (const std::size_t got = file->Read(chunk, sizeof chunk)) text.append(chunk, got);
    }
    Catalogue c;
    std::size_t number = 0;
    std::size_t start = 0;
    // Takes number by reference, so the message names the line being read at the time of the call.
    auto fail = [&](const std::string& what) {
        throw Exception(fileName + ", line " + std::to_string(number) + ": " + what);
    };
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without its newline is still read. A newline at the very end starts no
        // further line, so it does not count as an empty entry.
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        const std::string_view line = std::string_view(text).substr(start, stop - start);
        start = stop + 1;
        ++number;
        if (number == 1) {
            if (line.substr(0, kMagic.size()) != kMagic) fail("not a stowpak catalogue");
            if (line.substr(kMagic.size()) != std::to_string(Catalogue::kVersion))
                fail("catalogue format " + std::string(line.substr(kMagic.size())) + " is not known to this version");
        } else if (number == 2) {
            if (line == "kind full") {
                c.Incremental = false;
            } else if (line == "kind incremental") {
                c.Incremental = true;
            } else {
                fail("not the kind of backup");
            }
        } else if (number == 3) {
            std::optional<std::string> title = KeyValue(line, "title");
            if (!title) fail("not the title");
            c.Title = std::move(*title);
        } else if (number == 4) {
            std::string_view value = line;
            if (value.substr(0, 8) != "started ") fail("not the time the backup started");
            value.remove_prefix(8);
            const std::size_t dot = value.find('.');
            // Without a dot, nsec is empty and fails the length test below.
            std::string_view sec = value.substr(0, dot),
                             nsec = dot == std::string_view::npos ? "" : value.substr(dot + 1);
            // Nine digits of nanoseconds, as written: no sign.
            if (nsec.size() != 9 || nsec.find_first_not_of("0123456789") != std::string_view::npos ||
                !Number(sec, c.StartedSec, true) || !Number(nsec, c.StartedNsec, true))
                fail("not the time the backup started");
        } else {
            std::optional<CatalogueEntry> entry = ParseCatalogueLine(line);
            if (!entry) fail("not a file line");
            c.Entries.push_back(std::move(*entry));
        }
    }
    if (number < 4) {
        ++number;
        fail("the file ends inside its header");
    }
    return c;
}

std::optional<Catalogue> ReadArchiveCatalogue(Env& env, const std::string& archive) {
    const std::string name = CatalogueFileName(archive);
    // Only an absent catalogue gives nullopt; one that exists but cannot be read or parsed raises.
    if (!env.FileExists(name)) return std::nullopt;
    return ReadCatalogue(env, name);
}

bool RemoveCatalogue(Env& env, const std::string& archive) {
    return RemoveSideFile(env, archive, CatalogueFileName(archive));
}

// With write false the handlers stay as they are and file_ stays null, which makes Commit do
// nothing. Otherwise the new handlers hold this object's address, so it must stay in place until
// the destructor has put the old ones back.
BackupCatalogue::BackupCatalogue(TStowpak& component, Env& env, const std::string& archive, bool write,
                                 StateLookup known)
    : component_(component),
      env_(env),
      known_(std::move(known)),
      foundFile_(component.OnFoundFile),
      storingFile_(component.OnStoringFile),
      removeOld_(component, env, archive, CatalogueFileName(archive), "catalogue") {
    if (!write) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Rounded down, not toward zero, so that the nanoseconds left over are never negative and fit
    // the nine digits of the header.
    const auto sec = std::chrono::floor<std::chrono::seconds>(now);
    catalogue_.StartedSec = sec.count();
    catalogue_.StartedNsec =
        static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - sec).count());
    catalogue_.Incremental = component.BackupMode() == bmIncremental;
    catalogue_.Title = component.BackupTitle();
    file_ = std::make_unique<StagedSideFile>(env, archive, CatalogueFileName(archive), "catalogue");
    component.OnFoundFile = [this](const std::string& name) {
        TFileState state;
        // A name found twice keeps its first entry. The known state is asked for first and the
        // file system only if that gives nothing; a name with no state from either gets no entry.
        // An incremental backup also reports unchanged files here, and they stay listed as not
        // stored.
        if (!index_.contains(std::string_view(name)) &&
            ((known_ && known_(name, state)) || env_.GetFileState(name, state))) {
            catalogue_.Entries.push_back({name, state.Size, state.MTimeSec, false});
            index_.insert(catalogue_.Entries.size() - 1);
        }
        if (foundFile_) foundFile_(name);
    };
    component.OnStoringFile = [this](const std::string& name) {
        std::vector<CatalogueEntry>& entries = catalogue_.Entries;
        // Files are usually stored in the order found, so the entry after the last one stored is
        // tried before the index. With A, B and C found and B not stored, C misses at position 1,
        // is looked up at 2, and the next guess is 3.
        std::size_t i = nextStored_;
        if (i >= entries.size() || entries[i].Name != name) {
            const auto it = index_.find(std::string_view(name));
            i = it == index_.end() ? entries.size() : *it;
        }
        if (i < entries.size()) {
            entries[i].Stored = true;
            nextStored_ = i + 1;
        }
        if (storingFile_) storingFile_(name);
    };
}

// Puts back the handlers saved at construction, also when the backup raised; the component must
// therefore still exist.
BackupCatalogue::~BackupCatalogue() {
    component_.OnFoundFile = foundFile_;
    component_.OnStoringFile = storingFile_;
}

// Returns an empty string on success or when no catalogue was asked for, otherwise a message for
// the user. A failure here is reported and not raised, because the archive itself is already
// complete.
std::string BackupCatalogue::Commit() {
    if (!file_) return {};
    try {
        std::string text = FormatCatalogueHeader(catalogue_);
        for (const CatalogueEntry& e : catalogue_.Entries) {
            text += FormatCatalogueLine(e);
            text += '\n';
            // Handed over in pieces of about 64 KiB, so a long list is never held a second time as
            // one text.
            if (text.size() >= 64 * 1024) {
                file_->Write(text);
                text.clear();
            }
        }
        file_->Write(text);
        file_->Commit();
    } catch (const std::exception& e) {
        return DescribeWithCauses(e) + "; the archive is complete, without its catalogue";
    }
    return {};
}

}  // namespace stowpak
