#include "stowpak/stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix.h"
#include "stowpak/exception.h"

namespace stowpak {

TFileState StateOf(const struct ::stat& st) {
    TFileState state;
    state.Size = st.st_size;
    state.MTimeSec = st.st_mtim.tv_sec;
    state.MTimeNsec = st.st_mtim.tv_nsec;
    state.Device = st.st_dev;
    state.Inode = st.st_ino;
    state.Regular = S_ISREG(st.st_mode);
    state.Mode = st.st_mode;
    state.Owner = st.st_uid;
    return state;
}

void TStream::WriteAt(std::int64_t position, const void* buffer, std::size_t count) {
    const std::int64_t end = Position();
    Seek(position, SeekOrigin::Beginning);
    WriteBuffer(buffer, count);
    Seek(end, SeekOrigin::Beginning);
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        std::size_t got = Read(out, count);
        if (got == 0) RaiseWithReason(EReadError(), FileName(), "unexpected end of file");
        out += got;
        count -= got;
    }
}

namespace {

// Runs a system call again for as long as a signal interrupts it.
template <typename Call>
auto RetryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Opens name with flags for streaming, refusing what is no file to stream,
// and fills state from the fstat made on the way. Returns the descriptor,
// or -1 with error set.
int OpenForStreaming(const std::string& name, int flags, TFileState& state, int& error) {
    error = ENOENT;  // the empty name names no file
    if (name.empty()) return -1;
    // Non-blocking only for the open itself: a FIFO would otherwise hold
    // the open (for reading) or every write (for writing) until some other
    // process came along, and an archive tool must never hang on a name.
    const int fd = RetryOnInterrupt([&] { return ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666); });
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // A directory opens read-only on Linux, and FIFOs and sockets never
    // end: none of them is a file to stream.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        error = ENXIO;  // as open(2) says for a socket: no such device
    } else if (!S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        // A regular file ignores O_NONBLOCK; a device would not.
        error = errno;
    } else {
        state = StateOf(st);
        return fd;
    }
    ::close(fd);
    return -1;
}

// One read into out, raising EReadError with name and reason.
std::size_t ReadSome(int fd, void* out, std::size_t count, const std::string& name) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, out, count); });
    if (n < 0) RaiseWithReason(EReadError(), name, errno);
    return static_cast<std::size_t>(n);
}

std::int64_t SizeOf(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) RaiseWithReason(EReadError(), name, errno);
    return st.st_size;
}

int Whence(SeekOrigin origin) {
    return origin == SeekOrigin::Beginning ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
}

}  // namespace

// --- Reading ---

TFileReadStream::TFileReadStream(const std::string& name) : name_(name) {
    int error = 0;
    fd_ = OpenForStreaming(name, O_RDONLY, state_, error);
    // The name is in the message already; the cause adds the reason.
    if (fd_ < 0) RaiseWithReason(EFOpenError(name), "", error);
}

TFileReadStream::TFileReadStream(int fd, std::string name, const TFileState& state)
    : name_(std::move(name)), fd_(fd), state_(state) {}

TFileReadStream::~TFileReadStream() {
    if (fd_ >= 0) ::close(fd_);
    delete[] buffer_;
}

bool TFileReadStream::StateAtOpen(TFileState& state) const {
    state = state_;
    return true;
}

std::size_t TFileReadStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // With nothing buffered, a large read, or one that asks for all the file
    // held when it was opened, gains nothing from the buffer.
    if (bufPos_ == bufLen_ && (count >= kDirectRead || filePos_ + static_cast<std::int64_t>(count) >= state_.Size)) {
        const std::size_t n = ReadSome(fd_, out, count, name_);
        filePos_ += static_cast<std::int64_t>(n);
        return n;
    }
    if (bufPos_ < bufLen_) {
        std::size_t take = std::min(count, bufLen_ - bufPos_);
        std::memcpy(out, buffer_ + bufPos_, take);
        bufPos_ += take;
        done = take;
        if (done == count) return done;
    }
    // Large reads go straight into the caller's buffer; small ones refill.
    std::size_t want = count - done;
    if (want >= kBufferSize) {
        const std::size_t n = ReadSome(fd_, out + done, want, name_);
        filePos_ += static_cast<std::int64_t>(n);
        return done + n;
    }
    if (!buffer_) buffer_ = new unsigned char[kBufferSize];
    bufLen_ = ReadSome(fd_, buffer_, kBufferSize, name_);
    filePos_ += static_cast<std::int64_t>(bufLen_);
    std::size_t take = std::min(want, bufLen_);
    std::memcpy(out + done, buffer_, take);
    bufPos_ = take;
    return done + take;
}

void TFileReadStream::Write(const void*, std::size_t) { throw EWriteError(); }

std::int64_t TFileReadStream::Seek(std::int64_t offset, SeekOrigin origin) {
    // The descriptor is ahead of the logical position by what is unread.
    const std::int64_t logical = filePos_ - static_cast<std::int64_t>(bufLen_ - bufPos_);
    if (origin == SeekOrigin::Current && offset == 0) return logical;
    if (origin == SeekOrigin::Current) {
        offset += logical;
        origin = SeekOrigin::Beginning;
    }
    bufLen_ = bufPos_ = 0;
    const off_t pos = ::lseek(fd_, offset, Whence(origin));
    if (pos < 0) RaiseWithReason(EReadError(), name_, errno);
    filePos_ = pos;
    return pos;
}

std::int64_t TFileReadStream::Size() { return SizeOf(fd_, name_); }

// --- Writing ---

TFileWriteStream::TFileWriteStream(const std::string& name, Mode mode) : name_(name) {
    TFileState state;
    int error = 0;
    fd_ = OpenForStreaming(name, mode == Mode::Create ? O_RDWR | O_CREAT | O_TRUNC : O_WRONLY, state, error);
    if (fd_ >= 0 && mode == Mode::Append) {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) {
            error = errno;
            ::close(fd_);
            fd_ = -1;
        }
        filePos_ = end;
    }
    if (fd_ < 0) {
        if (mode == Mode::Create) RaiseWithReason(EFCreateError(name), "", error);
        RaiseWithReason(EFOpenError(name), "", error);
    }
}

TFileWriteStream::TFileWriteStream(int fd, std::string name) : name_(std::move(name)), fd_(fd) {
    try {
        buffer_ = new unsigned char[kBufferSize];
    } catch (...) {
        ::close(fd);
        throw;
    }
}

TFileWriteStream::~TFileWriteStream() {
    try {
        Close();
    } catch (...) {
        // Nothing can be reported from a destructor; callers that care
        // about the last bytes call Close() themselves.
    }
    delete[] buffer_;
}

void TFileWriteStream::Close() {
    if (fd_ < 0) return;
    int fd = fd_;
    try {
        Flush();
    } catch (...) {
        fd_ = -1;
        ::close(fd);
        throw;
    }
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) RaiseWithReason(EWriteError(), name_, errno);
}

void TFileWriteStream::WriteAll(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t n = RetryOnInterrupt([&] { return ::write(fd_, p, count); });
        if (n < 0) RaiseWithReason(EWriteError(), name_, errno);
        if (n == 0) RaiseWithReason(EWriteError(), name_, ENOSPC);
        p += n;
        count -= static_cast<std::size_t>(n);
        filePos_ += n;
    }
}

void TFileWriteStream::Flush() {
    if (fd_ < 0 || bufLen_ == 0) return;
    std::size_t pending = bufLen_;
    bufLen_ = 0;  // a failed write is not retried on close
    WriteAll(buffer_, pending);
}

void TFileWriteStream::WriteAt(std::int64_t position, const void* buffer, std::size_t count) {
    if (fd_ < 0) throw EWriteError();
    const auto* p = static_cast<const unsigned char*>(buffer);
    if (position < 0 || position + static_cast<std::int64_t>(count) > filePos_ + static_cast<std::int64_t>(bufLen_)) {
        RaiseWithReason(EWriteError(), name_, EINVAL);
    }
    // What already went to the file is written there in place...
    while (count > 0 && position < filePos_) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), filePos_ - position));
        const ssize_t n = RetryOnInterrupt([&] { return ::pwrite(fd_, p, part, position); });
        if (n < 0) RaiseWithReason(EWriteError(), name_, errno);
        if (n == 0) RaiseWithReason(EWriteError(), name_, ENOSPC);
        p += n;
        position += n;
        count -= static_cast<std::size_t>(n);
    }
    // ...and what is still buffered, in the buffer.
    if (count > 0) std::memcpy(buffer_ + (position - filePos_), p, count);
}

std::size_t TFileWriteStream::Read(void* buffer, std::size_t count) {
    if (fd_ < 0) throw EReadError();
    Flush();
    const std::size_t n = ReadSome(fd_, buffer, count, name_);
    filePos_ += static_cast<std::int64_t>(n);
    return n;
}

void TFileWriteStream::Write(const void* buffer, std::size_t count) {
    if (fd_ < 0) throw EWriteError();
    if (!buffer_) buffer_ = new unsigned char[kBufferSize];
    if (bufLen_ + count <= kBufferSize) {
        std::memcpy(buffer_ + bufLen_, buffer, count);
        bufLen_ += count;
        return;
    }
    Flush();
    if (count >= kBufferSize) {
        WriteAll(buffer, count);
    } else {
        std::memcpy(buffer_, buffer, count);
        bufLen_ = count;
    }
}

std::int64_t TFileWriteStream::Seek(std::int64_t offset, SeekOrigin origin) {
    if (fd_ < 0) throw EReadError();
    if (origin == SeekOrigin::Current && offset == 0) return filePos_ + static_cast<std::int64_t>(bufLen_);
    Flush();
    const off_t pos = ::lseek(fd_, offset, Whence(origin));
    if (pos < 0) RaiseWithReason(EReadError(), name_, errno);
    filePos_ = pos;
    return pos;
}

std::int64_t TFileWriteStream::Size() {
    if (fd_ < 0) throw EReadError();
    return std::max<std::int64_t>(SizeOf(fd_, name_), filePos_ + static_cast<std::int64_t>(bufLen_));
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    if (pos_ >= data_.size()) return 0;
    std::size_t take = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, take);
    pos_ += take;
    return take;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (pos_ + count > data_.size()) data_.resize(pos_ + count);
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ += count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t base = origin == SeekOrigin::Beginning ? 0
                        : origin == SeekOrigin::Current ? static_cast<std::int64_t>(pos_)
                                                        : static_cast<std::int64_t>(data_.size());
    std::int64_t target = base + offset;
    if (target < 0) throw EReadError();
    pos_ = static_cast<std::size_t>(target);
    return target;
}

}  // namespace stowpak
