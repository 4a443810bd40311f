// Byte streams over files. The archive code reads and writes through
// TStream so that tests can put a failing or size-limited stream in its
// place (see Env in env.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Files opened through the operating system come in two classes, one for
// reading and one for writing, each with a small buffer of its own in front
// of the descriptor: archives are made of many 4-byte fields, and one system
// call per field would dominate the time spent on small files. A buffer is
// made on first use: a source read in whole chunks never needs one, and a
// backup opens thousands of them. Both close their descriptor when
// destroyed.

// A file opened for reading. Opening refuses what is no file to stream (a
// directory, a FIFO, a socket) and never blocks on one.
class TFileReadStream : public TStream {
public:
    // Raises EFOpenError naming the file, with the system's reason as cause.
    explicit TFileReadStream(const std::string& name);
    // Takes over fd, a regular file already open for reading at offset 0,
    // with what its fstat reported; the stream closes it.
    TFileReadStream(int fd, std::string name, const TFileState& state);
    ~TFileReadStream() override;
    TFileReadStream(const TFileReadStream&) = delete;
    TFileReadStream& operator=(const TFileReadStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    // Raises EWriteError: the file is open for reading only.
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    int Handle() const override { return fd_; }
    std::string FileName() const override { return name_; }
    bool StateAtOpen(TFileState& state) const override;

private:
    // A read at least this large, with nothing buffered, goes straight into
    // the caller's memory: a whole chunk costs one read and no copy. So does
    // one that asks for the rest of the file: a small file's single read.
    static constexpr std::size_t kDirectRead = 16 * 1024;
    static constexpr std::size_t kBufferSize = 64 * 1024;
    std::string name_;
    int fd_ = -1;
    TFileState state_;          // from the fstat made at opening
    std::int64_t filePos_ = 0;  // position of the descriptor
    unsigned char* buffer_ = nullptr;
    std::size_t bufLen_ = 0;  // bytes held
    std::size_t bufPos_ = 0;  // next unread byte
};

// A file opened for writing: created (emptied when it exists) or appended
// to. Bytes wait in the buffer until it is full, Flush or Close.
class TFileWriteStream : public TStream {
public:
    enum class Mode { Create, Append };

    // Raises EFCreateError (Create) or EFOpenError (Append) naming the file,
    // with the system's reason as cause.
    TFileWriteStream(const std::string& name, Mode mode);
    // Takes over fd, a file already open for writing at offset 0; name is
    // what errors name.
    TFileWriteStream(int fd, std::string name);
    ~TFileWriteStream() override;
    TFileWriteStream(const TFileWriteStream&) = delete;
    TFileWriteStream& operator=(const TFileWriteStream&) = delete;

    // Reads what follows the position (what was written first is flushed):
    // a created file is open for reading too.
    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    void Flush() override;
    int Handle() const override { return fd_; }
    std::string FileName() const override { return name_; }
    // Fills in the bytes still in the buffer there, the rest with pwrite:
    // no seeking back and forth, no early flush.
    void WriteAt(std::int64_t position, const void* buffer, std::size_t count) override;

    // Flushes and closes; raises EWriteError when buffered bytes cannot be
    // written. The destructor closes too but swallows that error.
    void Close();

private:
    void WriteAll(const void* buffer, std::size_t count);

    static constexpr std::size_t kBufferSize = 64 * 1024;
    std::string name_;
    int fd_ = -1;
    std::int64_t filePos_ = 0;  // position of the descriptor
    unsigned char* buffer_ = nullptr;
    std::size_t bufLen_ = 0;  // bytes pending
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
