// Byte streams over files. The archive code reads and writes through
// TStream so that tests can put a failing or size-limited stream in its
// place (see Env in env.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stowpak {

enum class SeekOrigin { Beginning, Current, End };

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

    std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
    std::int64_t Remaining() { return Size() - Position(); }

    // Reads exactly count bytes or raises EReadError.
    void ReadBuffer(void* buffer, std::size_t count);
    void WriteBuffer(const void* buffer, std::size_t count) { Write(buffer, count); }
};

// A file opened through the operating system, with a small buffer in
// front of it: archives are made of many 4-byte fields, and one system call
// per field would dominate the time spent on small files.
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

    // Flushes and closes; raises EWriteError when buffered bytes cannot be
    // written. The destructor closes too but swallows that error.
    void Close();

private:
    void DropReadBuffer();
    void WriteAll(const void* buffer, std::size_t count);

    static constexpr std::size_t kBufferSize = 64 * 1024;
    std::string name_;
    int fd_ = -1;
    Mode mode_;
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
