/*
 * Reads an archive back, volume by volume, into a record of its entries, block lengths and layout
 * that tests can compare. The main loop tells end markers, links and entries apart by the length
 * and text that open each record, and one shared lambda decodes the segment behind an entry or a
 * link. Input that ends early is noted in the layout, while other structural errors are thrown to
 * the caller.
 */
#include "support/archive_walk.h"

#include <memory>

#include "stowpak/env.h"
#include "stowpak/exception.h"
#include "stowpak/lzrw1kh.h"
#include "stowpak/names_and_times.h"
#include "stowpak/stream.h"

namespace stowpak::testing {

Walk WalkArchive(const std::string& firstVolume) {
    Walk w;
    std::string volumeName = firstVolume;
    std::unique_ptr<TStream> s = Env::Default()->OpenRead(volumeName);
    w.volumes.push_back(volumeName);
    w.layout.emplace_back();
    std::vector<std::uint8_t> out(kBufferSize);

    // The stream and the volume name are captured by reference, so the same lambda reads from the
    // new volume after a link has replaced them.
    auto readSegment = [&](std::string& data) {
        ReadSegmentMagic(*s);
        std::int32_t length = ReadInt32(*s);
        int chunks = 0;
        while (length > 0) {
            std::int32_t blockLength = ReadInt32(*s);
            // This check has to come before the cast to 16 bits below, which would cut an
            // oversized length down silently.
            if (!IsBlockLength(blockLength)) {
                throw Exception("block length " + std::to_string(blockLength) + " in " + volumeName);
            }
            std::string block = ReadText(*s, blockLength);
            w.blockLengths.push_back(blockLength);
            std::uint16_t n = DecompressBlock(reinterpret_cast<const std::uint8_t*>(block.data()), out.data(),
                                              static_cast<std::uint16_t>(blockLength), out.size());
            data.append(reinterpret_cast<const char*>(out.data()), n);
            length -= 4 + blockLength;
            ++chunks;
        }
        // A last chunk that overruns the segment leaves length negative: 100 announced and a block
        // of 100 gives 100 - 104 = -4.
        if (length != 0) throw Exception("segment length is not the sum of its chunks in " + volumeName);
        w.layout.back().push_back("segment " + std::to_string(chunks));
    };

    try {
        w.header = ReadArchiveHeader(*s);
        w.layout.back().push_back("header");
        while (s->Remaining() > 0) {
            std::int32_t length = ReadInt32(*s);
            if (length == 0) {
                w.layout.back().push_back("end");
                w.complete = s->Remaining() == 0;
                break;
            }
            std::string name = ReadText(*s, length);
            if (IsVolumeLink(name)) {
                w.layout.back().push_back("link " + name.substr(9));
                if (s->Remaining() != 0) throw Exception("a volume link does not end " + volumeName);
                volumeName = VolumeNameFromDigits(volumeName, name.substr(9, 3));
                // A set whose next volume is absent ends the walk here without complete being set
                // by an end marker.
                if (!Env::Default()->FileExists(volumeName)) break;
                s = Env::Default()->OpenRead(volumeName);
                w.volumes.push_back(volumeName);
                w.layout.emplace_back();
                // A volume after a link starts with a segment, not an entry header, and its data
                // continues the last entry.
                readSegment(w.entries.back().data);
                continue;
            }
            w.layout.back().push_back("entry " + ExtractFileName(name));
            // The entry is stored before its time and data are read, so a truncated archive still
            // shows it with the chunks decoded so far.
            w.entries.push_back({name, 0, {}});
            w.entries.back().time = ReadInt32(*s);
            readSegment(w.entries.back().data);
        }
    } catch (const EReadError&) {
        w.layout.back().push_back("truncated");
    }
    return w;
}

}  // namespace stowpak::testing
