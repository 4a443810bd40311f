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
    // json: a JSON object a line instead (every entry, the matching ones
    // too, then the totals; docs/json.md).
    explicit CompareReport(std::string shown, std::string title = {}, bool json = false)
        : shown_(std::move(shown)), title_(std::move(title)), json_(json) {}

    void Entry(const ComparedEntry& e);
    // An entry not compared because an earlier one of the same file name
    // was (--flat).
    void Clash(const std::string& stored, const std::string& target);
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
    std::string Unescaped(const std::string& target) const;
    void JsonEntry(const std::string& stored, const std::string& target, const char* result,
                   const std::string& reason = {});

    std::string shown_, title_;
    bool json_ = false;
    std::int64_t compared_ = 0, same_ = 0, differ_ = 0, missing_ = 0, notRegular_ = 0, unsafe_ = 0, unreadable_ = 0,
                 clashes_ = 0, damaged_ = 0;
};

}  // namespace stowpak::cli
