// The lines compare and backup --verify print: one for each entry whose
// file is not as stored, then the totals.
#pragma once

#include <cstdint>
#include <string>

#include "archive/compare.h"

namespace stowpak::cli {

class CompareReport {
public:
    // shown: the part of a target name that the lines leave out ("./").
    // title, when given, begins the line of totals ("verify").
    explicit CompareReport(std::string shown, std::string title = {})
        : shown_(std::move(shown)), title_(std::move(title)) {}

    void Entry(const ComparedEntry& e);
    // An entry not compared because an earlier one of the same file name
    // was (--flat).
    void Clash(const std::string& target);
    // Prints the totals.
    void Close();

    // Entries that do not match their file, clashes included.
    std::int64_t Differences() const { return compared_ - same_ + clashes_; }
    std::int64_t Compared() const { return compared_; }
    std::int64_t Missing() const { return missing_; }
    // Entries whose data in the archive differs from its checksum.
    std::int64_t Damaged() const { return damaged_; }

private:
    std::string Shown(const std::string& target) const;

    std::string shown_, title_;
    std::int64_t compared_ = 0, same_ = 0, differ_ = 0, missing_ = 0, notRegular_ = 0, unsafe_ = 0, unreadable_ = 0,
                 clashes_ = 0, damaged_ = 0;
};

}  // namespace stowpak::cli
