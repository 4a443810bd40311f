// Byte streams over files. The archive code reads and writes through
// TStream so that tests can put a failing or size-limited stream in its
// place (see Env in env.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

namespace stowpak {

enum class SeekOrigin { Beginning, Current, End };

// What one stat of a file says about it: enough to store it, to know it
// again and to record it as backed up.
struct TFileState {
    std::int64_t Size = 0;
    std::int64_t MTimeSec = 0;
    std::int64_t MTimeNsec = 0;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool Regular = false;
    std::uint32_t Mode = 0;   // type and permission bits
    std::uint32_t Owner = 0;  // user id

    bool SameFileAs(const TFileState& o) const { return Device == o.Device && Inode == o.Inode; }
    // The same file with, as far as its metadata tells, the same content.
    bool Unchanged(const TFileState& o) const {
        return SameFileAs(o) && Size == o.Size && MTimeSec == o.MTimeSec && MTimeNsec == o.MTimeNsec;
    }
};

// The state a stat or fstat reported (for the platform layer's own use).
TFileState StateOf(const struct ::stat& st);

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes; returns how many were read (0 at the end).
    // A failing read raises EReadError.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes all count bytes or raises EWriteError.
    virtual void Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
    virtual std::int64_t Size() = 0;
    // Pushes buffered bytes to the operating system; raises EWriteError.
    virtual void Flush() {}
    // The file descriptor behind the stream, -1 when there is none.
    virtual int Handle() const { return -1; }
    // The name the stream was opened under ("" for memory streams).
    virtual std::string FileName() const { return {}; }
    // The file's state as the stream found it when it was opened; false
    // when the stream cannot tell (memory streams, wrappers). A backup takes
    // size, time and the archive bit's record from it without asking again.
    virtual bool StateAtOpen(TFileState& state) const {
        (void)state;
        return false;
    }
    // Writes count bytes at position, which lies before the end, and keeps
    // the position: how a length is filled in once what it measures has
    // been written. Raises EWriteError.
    virtual void WriteAt(std::int64_t position, const void* buffer, std::size_t count);

    std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
    std::int64_t Remaining() { return Size() - Position(); }

    // Reads exactly count bytes or raises EReadError.
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count) { Write(buffer, count); }
};

// A file opened through the operating system, with a small buffer in
// front of it: archives are made of many 4-byte fields, and one system call
// per field would dominate the time spent on small files. The buffer is
// made on first use: a source read in whole chunks never needs one, and a
// backup opens thousands of them.
class TFileStream : public TStream {
public:
    enum class Mode { Read, Create, Append };

    // Opens name; raises EFOpenError (Read, Append) or EFCreateError (Create).
    TFileStream(const std::string& name, Mode mode);
    // Takes over fd, a file already open in mode (Create: for writing, at
    // offset 0); the stream closes it.
    TFileStream(int fd, std::string name, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    void Flush() override;
    int Handle() const override { return fd_; }
    std::string FileName() const override { return name_; }
    bool StateAtOpen(TFileState& state) const override;
    // Fills in the bytes still in the buffer there, the rest with pwrite:
    // no seeking back and forth, no early flush.
    void WriteAt(std::int64_t position, const void* buffer, std::size_t count) override;

    // Flushes and closes; raises EWriteError when buffered bytes cannot be
    // written. The destructor closes too but swallows that error.
    void Close();

private:
    void DropReadBuffer();
    void WriteAll(const void* buffer, std::size_t count);
    unsigned char* Buffer();

    static constexpr std::size_t kBufferSize = 64 * 1024;
    // A read at least this large, with nothing buffered, goes straight into
    // the caller's memory: a whole chunk costs one read and no copy. So does
    // one that asks for the rest of the file: a small file's single read.
    static constexpr std::size_t kDirectRead = 16 * 1024;
    std::string name_;
    int fd_ = -1;
    Mode mode_;
    TFileState state_;  // from the fstat made at opening
    std::int64_t filePos_ = 0;  // position of the descriptor
    unsigned char* buffer_ = nullptr;
    std::size_t bufLen_ = 0;    // bytes held (read) or pending (write)
    std::size_t bufPos_ = 0;    // next unread byte (read mode)
};

// A stream over a byte string, for tests and for records built in memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}
    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

}  // namespace stowpak
