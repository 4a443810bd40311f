/*
 * Counts the outcomes of comparing archive entries with files, and reports them as text or as JSON
 * lines. Entry() takes each compared entry and Clash() each one left out because its file name was
 * already used; Close() then prints the totals and belongs after the last of them. The two kinds
 * are counted apart, so the number of entries is the sum of both. In text mode matches are only
 * counted, while JSON gives them a line too.
 */
#include "cli/compare_report.h"

#include <iostream>
#include <vector>

#include "cli/common.h"
#include "cli/json_lines.h"

namespace stowpak::cli {

// Removes the prefix shown_ where the target starts with it. With shown_ "out/", "out/a.txt"
// becomes "a.txt", while "other/a.txt" stays whole, as it does when shown_ is empty.
std::string CompareReport::Unescaped(const std::string& target) const {
    return target.substr(!shown_.empty() && target.starts_with(shown_) ? shown_.size() : 0);
}

std::string CompareReport::Shown(const std::string& target) const { return EscapeName(Unescaped(target)); }

// Takes the target through Unescaped() rather than Shown(), so the text-mode escaping is not
// applied to a name that SetName() puts into the JSON. "reason" is left out when empty, so a
// reader must not count on the key.
void CompareReport::JsonEntry(const std::string& stored, const std::string& target, const char* result,
                              const std::string& reason) {
    Json line{{"type", "entry"}};
    SetName(line, "name", stored);
    SetName(line, "file", Unescaped(target));
    line["result"] = result;
    // The system's reason is its own text, but may quote a name.
    if (!reason.empty()) SetName(line, "reason", reason);
    PrintJsonLine(line);
    std::fflush(stdout);
}

void CompareReport::Entry(const ComparedEntry& e) {
    ++compared_;
    if (json_) {
        // Indexed by the outcome's numeric value, so the strings must stand in the order of
        // CompareOutcome's enumerators. A new outcome needs its string here and a case in both
        // switches.
        static const char* const kResults[] = {"same",        "size",   "contents",   "time",   "missing",
                                               "not regular", "unsafe", "unreadable", "damaged"};
        switch (e.Outcome) {
            case CompareOutcome::Same: ++same_; break;
            case CompareOutcome::SizeDiffers:
            case CompareOutcome::ContentsDiffer:
            case CompareOutcome::TimeDiffers: ++differ_; break;
            case CompareOutcome::Missing: ++missing_; break;
            case CompareOutcome::NotRegular: ++notRegular_; break;
            case CompareOutcome::Unsafe: ++unsafe_; break;
            case CompareOutcome::Unreadable: ++unreadable_; break;
            case CompareOutcome::Damaged: ++damaged_; break;
        }
        JsonEntry(e.Stored, e.Target, kResults[static_cast<int>(e.Outcome)], e.Reason);
        return;
    }
    const std::string name = Shown(e.Target);
    switch (e.Outcome) {
        // Returns without a line: text mode names only what does not match, and the matches appear
        // as a number in Close().
        case CompareOutcome::Same: ++same_; return;
        case CompareOutcome::SizeDiffers:
            ++differ_;
            std::cout << "differs: " << name << " (size)\n";
            break;
        case CompareOutcome::ContentsDiffer:
            ++differ_;
            std::cout << "differs: " << name << " (contents)\n";
            break;
        case CompareOutcome::TimeDiffers:
            ++differ_;
            std::cout << "differs: " << name << " (time)\n";
            break;
        case CompareOutcome::Missing:
            ++missing_;
            std::cout << "missing: " << name << '\n';
            break;
        case CompareOutcome::NotRegular:
            ++notRegular_;
            std::cout << "not a regular file: " << name << '\n';
            break;
        case CompareOutcome::Unsafe:
            ++unsafe_;
            std::cout << "not compared: " << name << " (an unsafe name: it leads out of the target)\n";
            break;
        case CompareOutcome::Unreadable:
            ++unreadable_;
            // The reason is escaped as well as the name, since it may quote one.
            std::cout << "unreadable: " << name << " (" << EscapeName(e.Reason) << ")\n";
            break;
        case CompareOutcome::Damaged:
            ++damaged_;
            std::cout << "damaged in the archive: " << name << " (the stored data differs from its checksum)\n";
            break;
    }
    // Flushed after each line, so that findings show while a long comparison is still running.
    std::cout << std::flush;
}

void CompareReport::Clash(const std::string& stored, const std::string& target) {
    // Leaves compared_ alone; Close() adds the two counters. Five calls of Entry() and one of
    // Clash() make 6 entries.
    ++clashes_;
    if (json_) {
        JsonEntry(stored, target, "same file name");
        return;
    }
    std::cout << "not compared: " << Shown(target) << " (an earlier entry of the same file name was)\n" << std::flush;
}

void CompareReport::Close() {
    if (json_) {
        // backup --verify's totals come before backup's own, which alone
        // is the summary.
        Json summary{{"type", title_.empty() ? std::string("summary") : title_}};
        summary["entries"] = compared_ + clashes_;
        // Every count is written, zeros included, so the keys are the same for each run; the text
        // form below drops the zeros.
        summary["match"] = same_;
        summary["differ"] = differ_;
        summary["missing"] = missing_;
        summary["not_regular"] = notRegular_;
        summary["unsafe"] = unsafe_;
        summary["unreadable"] = unreadable_;
        summary["not_compared_same_file_name"] = clashes_;
        summary["damaged"] = damaged_;
        PrintJsonLine(summary);
        std::fflush(stdout);
        return;
    }
    std::vector<std::string> parts;
    // Keeps a count only when it is above zero, in the order of the calls below.
    auto add = [&parts](std::int64_t n, const std::string& what) {
        if (n > 0) parts.push_back(std::to_string(n) + " " + what);
    };
    add(same_, "match");
    add(differ_, differ_ == 1 ? "differs" : "differ");
    add(missing_, "missing");
    add(notRegular_, "not a regular file");
    add(unsafe_, unsafe_ == 1 ? "unsafe name not compared" : "unsafe names not compared");
    add(unreadable_, "unreadable");
    add(clashes_, "not compared (same file name)");
    add(damaged_, "damaged in the archive");
    if (!title_.empty()) std::cout << title_ << ": ";
    std::cout << compared_ + clashes_ << (compared_ + clashes_ == 1 ? " entry" : " entries");
    // The first part follows a colon and the others a comma: three matches and one difference give
    // "4 entries: 3 match, 1 differs". With nothing compared there are no parts and the line is
    // just "0 entries", after the title if there is one.
    for (std::size_t i = 0; i < parts.size(); ++i) std::cout << (i == 0 ? ": " : ", ") << parts[i];
    std::cout << '\n' << std::flush;
}

}  // namespace stowpak::cli
