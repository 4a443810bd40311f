#include "stowpak/lzrw1kh.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/assert.h"

namespace stowpak {

std::int16_t* HashTable = nullptr;

void InitLzrw1KH() {
    if (HashTable != nullptr) return;
    HashTable = new (std::nothrow) std::int16_t[kHashTableSlots];
    if (HashTable == nullptr) throw ELzrw1KHCompressor();
}

void DoneLzrw1KH() {
    delete[] HashTable;
    HashTable = nullptr;
}

namespace {

// Plain library users get the table without calling InitLzrw1KH; a program
// that wants the order explicit calls it first and this becomes a no-op.
struct AutoInit {
    AutoInit() { InitLzrw1KH(); }
    ~AutoInit() { DoneLzrw1KH(); }
} autoInit;

constexpr unsigned kMinCopy = 3;
constexpr unsigned kMaxCopy = 18;
constexpr unsigned kMaxOffset = 4095;
constexpr unsigned kMinRun = 16;
constexpr unsigned kMaxRun = 4095;  // longest run the compressor writes
constexpr std::uint8_t kStoredFlag = 0x80;
constexpr std::uint8_t kCompressedFlag = 0x40;

// Word-wide loads; the codec only targets little-endian machines, where
// byte i of the word is the byte at p + i.
static_assert(std::endian::native == std::endian::little, "word loads assume little-endian byte order");

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Copy8(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 8); }

inline void Copy16(std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, 16); }

// Index of the first differing byte of two words whose XOR is x (x != 0).
inline unsigned FirstDifference(std::uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)) >> 3; }

inline unsigned Hash(unsigned b0, unsigned b1, unsigned b2) {
    const std::uint32_t v = (b0 << 8) ^ (b1 << 4) ^ b2;
    return ((v * 40543u) >> 4) & 0xFFF;
}

// Slots of the eight positions from s on, from the bytes s[0] to s[9]
// (reads 16 bytes).
inline void HashEight(const std::uint8_t* s, std::uint16_t* slots) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b0 = _mm_unpacklo_epi8(bytes, zero);
    const __m128i b1 = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 1), zero);
    const __m128i b2 = _mm_unpacklo_epi8(_mm_srli_si128(bytes, 2), zero);
    const __m128i v = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi16(b0, 8), _mm_slli_epi16(b1, 4)), b2);
    // Only bits 4 to 15 of the product reach the slot, so the low half of
    // a 16-bit multiplication is all it takes.
    const __m128i h = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(0x9E5F))), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slots), h);
#else
    for (int i = 0; i < 8; ++i) slots[i] = static_cast<std::uint16_t>(Hash(s[i], s[i + 1], s[i + 2]));
#endif
}

// Earlier position held in a slot, if it can be the start of a copy to p:
// empty slots (-1) and positions of 32768 and above (negative as 16 bits)
// never are, nor anything 4096 or more bytes back.
inline bool IsCandidate(std::int16_t entry, std::uint32_t p) {
    return entry >= 0 && p - static_cast<std::uint32_t>(entry) <= kMaxOffset;
}

// Output side of the compressor: the control word being filled and where
// it goes once its group is complete.
struct GroupWriter {
    // A 1 bit above the group's control bits counts its items: each item
    // shifts it up by one, and it reaches bit 16 when the group is full.
    static constexpr std::uint32_t kEmpty = 1;
    static constexpr std::uint32_t kFull = 1u << 16;

    std::uint8_t* out;
    std::uint8_t* control;
    std::uint32_t bits = kEmpty;

    explicit GroupWriter(std::uint8_t* destination) : out(destination + 3), control(destination + 1) {}

    bool Full() const { return bits >= kFull; }
    unsigned Items() const { return static_cast<unsigned>(std::bit_width(bits)) - 1; }

    // Called before every item: a full group gets its control word and the
    // next two bytes are reserved for the following one.
    void BeginItem() {
        if (Full()) {
            control[0] = static_cast<std::uint8_t>(bits >> 8);
            control[1] = static_cast<std::uint8_t>(bits);
            control = out;
            out += 2;
            bits = kEmpty;
        }
    }
    void Literal(std::uint8_t b) {
        STOWPAK_ASSERT(!Full());
        *out++ = b;
        bits <<= 1;
    }
    // A stretch of literal items, moved 16 bytes at a time; the caller
    // guarantees room for 16 bytes past the last group it reaches.
    void Literals(const std::uint8_t* from, std::uint32_t count) {
        while (count != 0) {
            BeginItem();
            const std::uint32_t take = std::min(count, 16 - Items());
            Copy16(out, from);
            out += take;
            from += take;
            count -= take;
            bits <<= take;
        }
    }
    void Copy(unsigned offset, unsigned length) {
        STOWPAK_ASSERT(!Full());
        STOWPAK_ASSERT(offset >= 1 && offset <= kMaxOffset && length >= kMinCopy && length <= kMaxCopy);
        const unsigned v = offset << 4 | (length - kMinCopy);
        out[0] = static_cast<std::uint8_t>(v >> 8);
        out[1] = static_cast<std::uint8_t>(v);
        out += 2;
        bits = bits << 1 | 1;
    }
    void Run(unsigned count, std::uint8_t value) {
        STOWPAK_ASSERT(!Full());
        STOWPAK_ASSERT(count >= kMinRun && count <= kMaxRun);
        const unsigned v = count - kMinRun;
        out[0] = 0;
        out[1] = static_cast<std::uint8_t>(v >> 8);
        out[2] = static_cast<std::uint8_t>(v);
        out[3] = value;
        out += 4;
        bits = bits << 1 | 1;
    }
    // The last group's bits move up so that its first item is bit 15 (the
    // count bit goes out above bit 15).
    void Finish() {
        const std::uint32_t word = bits << (16 - Items());
        control[0] = static_cast<std::uint8_t>(word >> 8);
        control[1] = static_cast<std::uint8_t>(word);
    }
};

// Probes the table for position p and enters p, reading no byte at or
// after n. Byte-wise; the compressor's main loop has a word-wide copy of it.
inline bool Probe(const std::uint8_t* source, std::uint32_t p, std::uint32_t n, std::int16_t* table, unsigned& length,
                  std::uint32_t& matchPosition) {
    if (p + kMinCopy > n) return false;
    const unsigned h = Hash(source[p], source[p + 1], source[p + 2]);
    const std::int16_t entry = table[h];
    table[h] = static_cast<std::int16_t>(p);
    if (!IsCandidate(entry, p)) return false;
    const auto e = static_cast<std::uint32_t>(entry);
    const std::uint32_t limit = std::min<std::uint32_t>(kMaxCopy, n - p);
    unsigned l = 0;
    while (l < limit && source[e + l] == source[p + l]) ++l;
    length = l;
    matchPosition = e;
    return l >= kMinCopy;
}

// Length of the run of equal bytes at s, at most limit (limit >= 9), when
// the first nine are already known to be equal: w is the word at s.
inline std::uint32_t RunLength(const std::uint8_t* s, std::uint64_t w, std::uint32_t limit) {
    STOWPAK_ASSERT(limit >= 9);
    std::uint32_t r = 8;
    while (r + 8 <= limit) {
        const std::uint64_t x = Load64(s + r) ^ w;
        if (x != 0) return r + FirstDifference(x);
        r += 8;
    }
    while (r < limit && s[r] == s[0]) ++r;
    return r;
}

// Length of a copy from m to s, at least 3 bytes long by the caller's test;
// x is the XOR of the words at s and m. Needs 24 readable bytes at s, so
// that the n bound never cuts a copy short.
inline unsigned CopyLength(const std::uint8_t* s, const std::uint8_t* m, std::uint64_t x) {
    // Three words compared at once: countr_zero gives 64 for equal words.
    const std::uint64_t x1 = Load64(s + 8) ^ Load64(m + 8);
    const std::uint64_t x2 = Load64(s + 16) ^ Load64(m + 16);
    const auto t0 = static_cast<unsigned>(std::countr_zero(x));
    const auto t1 = static_cast<unsigned>(std::countr_zero(x1));
    const auto t2 = static_cast<unsigned>(std::countr_zero(x2));
    const unsigned bitsEqual = x != 0 ? t0 : (x1 != 0 ? 64 + t1 : 128 + t2);
    return std::min(bitsEqual >> 3, kMaxCopy);
}

// Beside the table, the word-wide loops keep the four bytes found at each
// slot's position (bytes), so that a probe compares bytes without waiting
// for a second, dependent load. Whether position p, whose word is word, has
// a copy of three bytes or more from a slot holding entry and bytes, as one
// branch for the caller: these loops stay below position 32768, so the only
// negative slot value is an empty slot's -1, which as 0xFFFF is never within
// 4095 of p, whatever its bytes say.
inline bool ProbeMatch(std::uint32_t p, std::uint64_t word, std::uint32_t entry, std::uint32_t bytes) {
    // Never 0, as a slot holds earlier positions only; up to 4095 it has no
    // bits above bit 11.
    const std::uint32_t distance = p - entry;
    static_assert(kMaxOffset == 4095, "the offset test takes the 12 bits of a copy offset");
    return (((word ^ bytes) << 40) | (distance >> 12)) == 0;
}

// The word-wide loops read up to 24 bytes ahead of a position; the last
// bytes of a block go through the byte-wise loop.
constexpr std::uint32_t kTail = 24;
// A stretch scan may take this many literals, and keeps this far from the
// output limit so that neither they nor their 16-byte moves can pass the end
// of the destination.
constexpr std::uint32_t kStretch = 64;
constexpr std::ptrdiff_t kStretchRoom = 96;
// How far a stretch scan writes from its group's first item on: its
// literals and the control words of the groups they open, then the farther
// of the last 16-byte move's overhang (15 bytes) and the control word and
// item after the literals.
static_assert(kStretchRoom >= kStretch + 2 * (kStretch / 16 - 1) + std::max(15, 2 + 4),
              "a stretch scan must not pass the output limit");

// The slots of all positions the word-wide loops reach, taken up front
// eight at a time: a probe then waits for one load instead of a hash.
// (Positions inside copies and runs are hashed for nothing; that costs
// less than a byte's worth of instructions each.)
[[gnu::always_inline]] inline void HashPositions(const std::uint8_t* source, std::uint32_t n, std::uint32_t fastEnd,
                                                 std::uint16_t* slotOf) {
    for (std::uint32_t q = 0; q <= fastEnd && fastEnd != 0; q += 8) {
        // HashEight reads 16 bytes and fills 8 slots: both stay inside.
        STOWPAK_ASSERT(q + 16 <= n && q + 8 <= kMaxChunk + 8);
        HashEight(source + q, slotOf + q);
    }
}

// Where data does not compress, literals come in long stretches. This
// scans up to kStretch positions from p for the first that is not a
// literal, then writes the literals in one move and the item found after
// them, and moves p past them. Returns whether there was such an item.
[[gnu::always_inline]] inline bool ScanStretch(const std::uint8_t* source, std::uint32_t n, std::uint32_t fastEnd,
                                               const std::uint8_t* outLimit, const std::uint16_t* slotOf,
                                               std::int16_t* table, std::uint32_t* bytesAt, GroupWriter& w,
                                               std::uint32_t& p) {
    STOWPAK_ASSERT(w.Items() == 0 && outLimit - w.out >= kStretchRoom);
    const std::uint32_t scanEnd = p + std::min(fastEnd - p, kStretch);
    std::uint32_t q = p;
    std::uint32_t run = 0, copy = 0, distance = 0;
#pragma GCC unroll 8
    for (const std::uint16_t* slot = slotOf + q; q < scanEnd; ++q, ++slot) {
        const std::uint8_t* s = source + q;
        const std::uint64_t word = Load64(s);
        if (word == Load64(s + 1)) {
            const std::uint32_t r = RunLength(s, word, std::min(n - q, kMaxRun));
            if (r >= kMinRun) {
                run = r;
                break;
            }
        }
        const auto entry = static_cast<std::uint16_t>(table[*slot]);
        const std::uint32_t bytes = bytesAt[*slot];
        table[*slot] = static_cast<std::int16_t>(q);
        bytesAt[*slot] = static_cast<std::uint32_t>(word);
        if (ProbeMatch(q, word, entry, bytes)) {
            const std::uint32_t at = entry;
            distance = q - at;
            STOWPAK_ASSERT(at < q && n - q > kTail);
            copy = CopyLength(s, source + at, word ^ Load64(source + at));
            break;
        }
    }
    STOWPAK_ASSERT(q - p <= kStretch);
    w.Literals(source + p, q - p);
    p = q;
    if (run != 0) {
        w.BeginItem();
        w.Run(run, source[p]);
        p += run;
    } else if (copy != 0) {
        w.BeginItem();
        w.Copy(distance, copy);
        p += copy;
    }
    return (run | copy) != 0;
}

// The word-wide coder, from p up to fastEnd or until the output comes near
// its limit; p is left where it stopped.
//
// Item by item, the probe of the next position is taken before the
// current one is decided: after a literal the next word, slot and slot
// value are then at hand, whichever way the branch went. The slot value
// is read after this position's own entry is stored, so it is right even
// when both share a slot.
[[gnu::always_inline]] inline void CodeWordWide(const std::uint8_t* source, std::uint32_t n, std::uint32_t fastEnd,
                                                const std::uint8_t* outLimit, const std::uint16_t* slotOf,
                                                std::int16_t* table, std::uint32_t* bytesAt, GroupWriter& w,
                                                std::uint32_t& p) {
    std::uint64_t word = 0;
    unsigned h = 0;
    std::uint32_t entry = 0;
    std::uint32_t bytes = 0;
    auto probeAt = [&](std::uint32_t at) {
        word = Load64(source + at);
        h = slotOf[at];
        entry = static_cast<std::uint16_t>(table[h]);
        bytes = bytesAt[h];
    };
    // The output limit is checked once a group, for room for a whole one:
    // a control word and 16 items of at most 4 bytes.
    constexpr std::ptrdiff_t kGroupRoom = 66;
    const bool roomy = outLimit - w.out >= kGroupRoom;
    if (roomy && p < fastEnd) {
        // Only bytes of filled slots are ever used; these zeros are for
        // tools that watch reads of uninitialised memory.
        std::memset(bytesAt, 0, kHashTableSlots * sizeof(std::uint32_t));
        probeAt(p);
    }
    while (roomy && p < fastEnd) {
        if (w.Full()) {
            if (outLimit - w.out < kGroupRoom) break;
            // A group of literals only: expect more, and scan for the end
            // of the stretch.
            const bool literals = w.bits == GroupWriter::kFull;
            w.BeginItem();
            if (literals && outLimit - w.out >= kStretchRoom) {
                ScanStretch(source, n, fastEnd, outLimit, slotOf, table, bytesAt, w, p);
                if (p >= fastEnd || outLimit - w.out < kGroupRoom) break;
                probeAt(p);
                continue;
            }
        }
        // The room for the rest of the group, checked when it began, and
        // the probe taken ahead for this very position.
        STOWPAK_ASSERT(!w.Full() && outLimit - w.out >= 4 * static_cast<std::ptrdiff_t>(16 - w.Items()));
        STOWPAK_ASSERT(word == Load64(source + p) && h == slotOf[p] && entry == static_cast<std::uint16_t>(table[h]) &&
                       bytes == bytesAt[h]);
        const std::uint8_t* s = source + p;
        const std::uint64_t next = Load64(s + 1);
        // Nine equal bytes or no run: one comparison where there is none.
        if (word == next) {
            const std::uint32_t r = RunLength(s, word, std::min(n - p, kMaxRun));
            if (r >= kMinRun) {
                w.Run(r, s[0]);
                p += r;
                if (p < fastEnd) probeAt(p);
                continue;
            }
        }
        table[h] = static_cast<std::int16_t>(p);
        bytesAt[h] = static_cast<std::uint32_t>(word);
        const unsigned nextH = slotOf[p + 1];
        const std::uint32_t nextEntry = static_cast<std::uint16_t>(table[nextH]);
        const std::uint32_t nextBytes = bytesAt[nextH];
        if (ProbeMatch(p, word, entry, bytes)) {
            const std::uint32_t at = entry;
            STOWPAK_ASSERT(at < p && n - p > kTail);
            const unsigned l = CopyLength(s, source + at, word ^ Load64(source + at));
            w.Copy(p - at, l);
            p += l;
            if (p < fastEnd) probeAt(p);
            continue;
        }
        w.Literal(static_cast<std::uint8_t>(word));
        ++p;
        word = next;
        h = nextH;
        entry = nextEntry;
        bytes = nextBytes;
    }
}

// The last bytes, from p on, one item at a time with every bound checked;
// stops early once the output has passed its limit.
[[gnu::always_inline]] inline void CodeTail(const std::uint8_t* source, std::uint32_t n, const std::uint8_t* outLimit,
                                            std::int16_t* table, const std::uint8_t* destination, GroupWriter& w,
                                            std::uint32_t& p) {
    while (p < n && w.out <= outLimit) {
        w.BeginItem();
        std::uint32_t r = 1;
        while (p + r < n && source[p + r] == source[p] && r < kMaxRun) ++r;
        unsigned length;
        std::uint32_t match;
        if (r >= kMinRun) {
            w.Run(r, source[p]);
            p += r;
        } else if (Probe(source, p, n, table, length, match)) {
            w.Copy(p - match, length);
            p += length;
        } else {
            w.Literal(source[p]);
            ++p;
        }
        // The most the caller's destination holds, n + 6 bytes.
        STOWPAK_ASSERT(w.out - destination <= static_cast<std::ptrdiff_t>(n) + 6);
    }
}

std::uint16_t Compress(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t n, std::int16_t* table) {
    std::memset(table, 0xFF, kHashTableSlots * sizeof(std::int16_t));
    destination[0] = kCompressedFlag;
    GroupWriter w(destination);
    // Coding stops as soon as the output outgrows the input: the stored form
    // is then shorter, and the output only grows.
    const std::uint8_t* const outLimit = destination + n;
    const std::uint32_t fastEnd = n > kTail ? n - kTail : 0;
    static_assert(kMaxChunk - kTail < 32768, "the word-wide loops must stay below position 32768");

    alignas(16) std::uint16_t slotOf[kMaxChunk + 8];
    alignas(64) std::uint32_t bytesAt[kHashTableSlots];
    HashPositions(source, n, fastEnd, slotOf);
    std::uint32_t p = 0;
    CodeWordWide(source, n, fastEnd, outLimit, slotOf, table, bytesAt, w, p);
    CodeTail(source, n, outLimit, table, destination, w, p);

    if (w.out > outLimit) {
        destination[0] = kStoredFlag;
        if (n != 0) std::memcpy(destination + 1, source, n);
        return static_cast<std::uint16_t>(n + 1);
    }
    w.Finish();
    return static_cast<std::uint16_t>(w.out - destination);
}

// A copy item: repeats the bytes that begin offset bytes before o, as if
// one at a time, so that a copy overlapping its own output repeats its
// pattern. Always writes 24 bytes, the longest copy and more; the caller
// has room for them.
inline void CopyMatchWide(std::uint8_t* o, unsigned offset) {
    const std::uint8_t* m = o - offset;
    if (offset >= 8) {
        // Each word read lies wholly in output already written.
        Copy8(o, m);
        Copy8(o + 8, m + 8);
        Copy8(o + 16, m + 16);
        return;
    }
    // Short period: lay down the first eight bytes one by one, then copy
    // words from a whole number of periods back, at least 8.
    static constexpr unsigned kPeriods[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    for (unsigned i = 0; i < 8; ++i) o[i] = m[i];
    const unsigned back = kPeriods[offset];
    Copy8(o + 8, o + 8 - back);
    Copy8(o + 16, o + 16 - back);
}

// The same, writing exactly length bytes.
inline void CopyMatchExact(std::uint8_t* o, unsigned offset, unsigned length) {
    const std::uint8_t* m = o - offset;
    for (unsigned i = 0; i < length; ++i) o[i] = m[i];
}

[[noreturn]] void Damaged() { throw ELzrw1KHDamagedBlock(); }

// A stored block: its bytes after the flag, unchanged.
template <bool Write>
[[gnu::always_inline]] inline std::uint16_t DecodeStored(const std::uint8_t* source, std::uint8_t* destination,
                                                         std::uint16_t size, std::size_t cap) {
    const std::size_t length = size - 1u;
    if (length > cap) Damaged();
    if constexpr (Write) {
        if (length != 0) std::memcpy(destination, source + 1, length);
    }
    return static_cast<std::uint16_t>(length);
}

// Where decoding a compressed block stands: the next item (or control
// word) at ip, op bytes written, and the group's control bits not yet used
// at the top of control, the next item's at bit 31; left counts them.
struct DecodeCursor {
    const std::uint8_t* ip;
    std::size_t op = 0;
    std::uint32_t control;
    unsigned left = 16;
};

// A run item at the cursor, whose four bytes are in the block.
template <bool Write>
[[gnu::always_inline]] inline void RunItem(DecodeCursor& c, std::uint8_t* destination, std::size_t cap) {
    const std::size_t count = (c.ip[1] << 8 | c.ip[2]) + std::size_t{kMinRun};
    if (count > cap - c.op) Damaged();
    if constexpr (Write) std::memset(destination + c.op, c.ip[3], count);
    c.ip += 4;
    c.op += count;
}

// Far from both ends of the block and of the destination, a whole group
// goes without bound checks: each step takes the literal items before
// the next 1 bit (perhaps none) as one 16-byte move, with no branch on
// their number, and then the copy or run item after them. A group reads
// at most 2 + 16 * 4 bytes, plus 16 for a last literal move; its copies
// write at most 16 * 18 bytes, plus 24 for a last move. A run is checked
// against the capacity, and the room is checked again after it.
template <bool Write>
[[gnu::always_inline]] inline void DecodeGroups(DecodeCursor& c, const std::uint8_t* end, std::uint8_t* destination,
                                                std::size_t cap) {
    constexpr std::ptrdiff_t kGroupIn = 2 + 16 * 4 + 16;
    constexpr std::size_t kGroupOut = 16 * 18 + 24;
    while (end - c.ip >= kGroupIn && cap - c.op >= kGroupOut) {
        if (c.left == 0) {
            c.control = static_cast<std::uint32_t>(c.ip[0] << 8 | c.ip[1]) << 16;
            c.ip += 2;
            c.left = 16;
        }
        do {
            // The sentinel bit stops the count at the group's end.
            const auto k = static_cast<unsigned>(std::countl_zero(c.control | (0x80000000u >> c.left)));
            // The group's margins, checked when it began (or after its last
            // run): at most 15 items before this one, of at most 4 bytes in
            // and 18 out each, leave room for the 16-byte move.
            STOWPAK_ASSERT(end - c.ip >= 16 && cap - c.op >= 16);
            if constexpr (Write) Copy16(destination + c.op, c.ip);
            c.ip += k;
            c.op += k;
            c.control <<= k;  // k <= 16
            c.left -= k;
            if (c.left == 0) break;
            // The same margins for the copy's 24-byte move or the run's 4 bytes.
            STOWPAK_ASSERT(end - c.ip >= 4 && cap - c.op >= 24);
            const unsigned b = c.ip[1];
            const unsigned offset = c.ip[0] << 4 | b >> 4;
            c.control <<= 1;
            --c.left;
            if (offset != 0) {
                if (offset > c.op) Damaged();
                if constexpr (Write) CopyMatchWide(destination + c.op, offset);
                c.ip += 2;
                c.op += (b & 0x0F) + kMinCopy;
            } else {
                RunItem<Write>(c, destination, cap);
                if (cap - c.op < kGroupOut) break;
            }
        } while (c.left != 0);
    }
}

// Near an end, item by item with every bound checked, to the end of the
// block.
template <bool Write>
[[gnu::always_inline]] inline void DecodeItems(DecodeCursor& c, const std::uint8_t* end, std::uint8_t* destination,
                                               std::size_t cap) {
    while (c.ip < end) {
        if (c.left == 0) {
            if (end - c.ip < 2) Damaged();
            c.control = static_cast<std::uint32_t>(c.ip[0] << 8 | c.ip[1]) << 16;
            c.ip += 2;
            c.left = 16;
            continue;  // a control word that ends the block is no damage
        }
        if ((c.control & 0x80000000u) == 0) {
            // Zero bits after the end of the block describe nothing.
            if (c.op == cap) Damaged();
            if constexpr (Write) destination[c.op] = *c.ip;
            ++c.ip;
            ++c.op;
        } else {
            if (end - c.ip < 2) Damaged();
            const unsigned b = c.ip[1];
            const unsigned offset = c.ip[0] << 4 | b >> 4;
            if (offset != 0) {
                const unsigned length = (b & 0x0F) + kMinCopy;
                if (offset > c.op || length > cap - c.op) Damaged();
                if constexpr (Write) CopyMatchExact(destination + c.op, offset, length);
                c.ip += 2;
                c.op += length;
            } else {
                if (end - c.ip < 4) Damaged();
                RunItem<Write>(c, destination, cap);
            }
        }
        c.control <<= 1;
        --c.left;
    }
}

// One pass over a block, checking every item against the block's end, the
// output so far and the capacity. With Write false nothing is written and
// only the length comes out, with exactly the same checks.
template <bool Write>
std::uint16_t Decode(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t size, std::size_t capacity) {
    if (size == 0) return 0;
    // The result is 16 bits wide: a block that decodes to more is damaged
    // whatever room the caller has.
    const std::size_t cap = std::min<std::size_t>(capacity, 0xFFFF);
    if (source[0] == kStoredFlag) return DecodeStored<Write>(source, destination, size, cap);
    // A flag byte and a control word, or less: nothing to decode.
    if (size <= 3) return 0;

    const std::uint8_t* const end = source + size;
    DecodeCursor c{source + 3, 0, static_cast<std::uint32_t>(source[1] << 8 | source[2]) << 16, 16};
    DecodeGroups<Write>(c, end, destination, cap);
    DecodeItems<Write>(c, end, destination, cap);
    return static_cast<std::uint16_t>(c.op);
}

}  // namespace

std::uint16_t CompressBlock(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t n) {
    if (HashTable == nullptr) InitLzrw1KH();
    return CompressBlock(source, destination, n, HashTable);
}

std::uint16_t CompressBlock(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t n,
                            std::int16_t* table) {
    // The coder's working arrays are sized for one chunk, and the stored
    // form of a longer block could not say its length in 16 bits.
    if (n > kMaxChunk) {
        throw Exception("LZRW1KH : a block of " + std::to_string(n) + " bytes is longer than " +
                        std::to_string(kMaxChunk));
    }
    return Compress(source, destination, n, table);
}

bool FindMatch(const std::uint8_t* source, std::uint16_t position, std::uint16_t n, std::int16_t* table,
               std::uint16_t& length, std::uint16_t& matchPosition) {
    unsigned l = 0;
    std::uint32_t m = 0;
    const bool found = Probe(source, position, n, table, l, m);
    if (found) {
        length = static_cast<std::uint16_t>(l);
        matchPosition = static_cast<std::uint16_t>(m);
    }
    return found;
}

std::uint16_t DecompressBlock(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t size,
                              std::size_t capacity) {
    return Decode<true>(source, destination, size, capacity);
}

std::uint16_t DecodedLength(const std::uint8_t* source, std::uint16_t size, std::size_t capacity) {
    return Decode<false>(source, nullptr, size, capacity);
}

}  // namespace stowpak
