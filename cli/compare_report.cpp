#include "cli/compare_report.h"

#include <iostream>
#include <vector>

#include "cli/common.h"

namespace stowpak::cli {

std::string CompareReport::Shown(const std::string& target) const {
    return EscapeName(target.substr(!shown_.empty() && target.starts_with(shown_) ? shown_.size() : 0));
}

void CompareReport::Entry(const ComparedEntry& e) {
    ++compared_;
    const std::string name = Shown(e.Target);
    switch (e.Outcome) {
        case CompareOutcome::Same: ++same_; return;
        case CompareOutcome::SizeDiffers: ++differ_; std::cout << "differs: " << name << " (size)\n"; break;
        case CompareOutcome::ContentsDiffer: ++differ_; std::cout << "differs: " << name << " (contents)\n"; break;
        case CompareOutcome::TimeDiffers: ++differ_; std::cout << "differs: " << name << " (time)\n"; break;
        case CompareOutcome::Missing: ++missing_; std::cout << "missing: " << name << '\n'; break;
        case CompareOutcome::NotRegular: ++notRegular_; std::cout << "not a regular file: " << name << '\n'; break;
        case CompareOutcome::Unsafe:
            ++unsafe_;
            std::cout << "not compared: " << name << " (an unsafe name: it leads out of the target)\n";
            break;
        case CompareOutcome::Unreadable:
            ++unreadable_;
            std::cout << "unreadable: " << name << " (" << EscapeName(e.Reason) << ")\n";
            break;
        case CompareOutcome::Damaged:
            ++damaged_;
            std::cout << "damaged in the archive: " << name << " (the stored data differs from its checksum)\n";
            break;
    }
    std::cout << std::flush;
}

void CompareReport::Clash(const std::string& target) {
    ++clashes_;
    std::cout << "not compared: " << Shown(target) << " (an earlier entry of the same file name was)\n" << std::flush;
}

void CompareReport::Close() {
    std::vector<std::string> parts;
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
    for (std::size_t i = 0; i < parts.size(); ++i) std::cout << (i == 0 ? ": " : ", ") << parts[i];
    std::cout << '\n' << std::flush;
}

}  // namespace stowpak::cli
