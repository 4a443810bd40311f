// The texts of the progress display and of the closing totals: pure
// functions of what they show, so that the line a terminal of any width
// receives can be told without one.
#pragma once

#include <cstdint>
#include <string>

namespace stowpak::cli {

// "0 B", "512 B", "1.5 KiB", "12.3 MiB", "2.00 GiB".
std::string FormatSize(std::int64_t bytes);
// Bytes over seconds in the unit that fits ("512 B/s", "12.3 kB/s",
// "12.3 MB/s", "1.20 GB/s"; decimal units); "" when too little time has
// passed for a rate to mean anything (under a tenth of a second) or
// nothing was handled.
std::string FormatRate(std::int64_t bytes, double seconds);
// "0:07", "12:34", "1:02:03" (hours, minutes, seconds).
std::string FormatDuration(double seconds);
// The columns text takes on a terminal (UTF-8 by the locale's rules; a
// byte that is no character takes one).
std::size_t DisplayWidth(const std::string& text);

struct ProgressState {
    int Percent = 0;
    std::int64_t DoneBytes = 0;
    std::int64_t TotalBytes = 0;
    double Seconds = 0;  // since the operation began
    std::string Name;    // the file being handled, as it is (escaped here)
};

// The progress line for a terminal of width columns, at most width - 1 of
// them (the last column would wrap on some terminals):
//   [#####...............]  25%  0:42 elapsed, 2:06 left  12.3 MB/s  /home/me/big.iso
// The time left is estimated from the bytes done over the total once a
// second has passed. What does not fit goes, least useful first: the
// file name down to its end, the bar, the rate, the elapsed time (the time
// left stays longest); the percentage stays.
std::string ProgressLine(const ProgressState& state, int width);

}  // namespace stowpak::cli
