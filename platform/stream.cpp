#include "stowpak/stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        if (got == 0) {
            try {
                throw EOSError(FileName(), "unexpected end of file");
            } catch (...) {
                RaiseWithCause(EReadError());
            }
        }
        out += got;
        count -= got;
    }
}

TFileStream::TFileStream(const std::string& name, Mode mode) : name_(name), mode_(mode) {
    // Non-blocking only for the open itself: a FIFO would otherwise hold
    // the open (for reading) or every write (for writing) until some other
    // process came along, and an archive tool must never hang on a name.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case Mode::Append: flags |= O_WRONLY; break;
    }
    int error = ENOENT;  // the empty name names no file
    if (!name.empty()) {
        do {
            fd_ = ::open(name.c_str(), flags, 0666);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) error = errno;
    }
    if (fd_ >= 0) {
        // A directory opens read-only on Linux, and FIFOs and sockets never
        // end: none of them is a file to stream.
        struct stat st{};
        if (::fstat(fd_, &st) != 0) {
            error = errno;
        } else if (S_ISDIR(st.st_mode)) {
            error = EISDIR;
        } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
            error = ENXIO;  // as open(2) says for a socket: no such device
        } else if (!S_ISREG(st.st_mode) && ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
            // A regular file ignores O_NONBLOCK; a device would not.
            error = errno;
        } else {
            state_ = StateOf(st);
            error = 0;
        }
        if (error != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) {
        // The name is in the message already; the cause adds the reason.
        if (mode == Mode::Create) RaiseWithReason(EFCreateError(name), "", error);
        RaiseWithReason(EFOpenError(name), "", error);
    }
    if (mode == Mode::Append) {
        off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) {
            error = errno;
            ::close(fd_);
            fd_ = -1;
            RaiseWithReason(EFOpenError(name), "", error);
        }
        filePos_ = end;
    }
}

unsigned char* TFileStream::Buffer() {
    if (!buffer_) buffer_ = new unsigned char[kBufferSize];
    return buffer_;
}

bool TFileStream::StateAtOpen(TFileState& state) const {
    if (fd_ < 0) return false;
    state = state_;
    return true;
}

TFileStream::TFileStream(int fd, std::string name, Mode mode) : name_(std::move(name)), fd_(fd), mode_(mode) {
    try {
        buffer_ = new unsigned char[kBufferSize];
    } catch (...) {
        ::close(fd);
        throw;
    }
}

TFileStream::~TFileStream() {
    try {
        Close();
    } catch (...) {
        // Nothing can be reported from a destructor; callers that care
        // about the last bytes call Close() themselves.
    }
    delete[] buffer_;
}

void TFileStream::Close() {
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

void TFileStream::DropReadBuffer() {
    if (mode_ == Mode::Read && bufPos_ < bufLen_) {
        // The descriptor is ahead of the logical position by what is unread.
        filePos_ -= static_cast<std::int64_t>(bufLen_ - bufPos_);
        ::lseek(fd_, filePos_, SEEK_SET);
    }
    if (mode_ == Mode::Read) bufLen_ = bufPos_ = 0;
}

void TFileStream::WriteAll(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseWithReason(EWriteError(), name_, errno);
        }
        if (n == 0) RaiseWithReason(EWriteError(), name_, ENOSPC);
        p += n;
        count -= static_cast<std::size_t>(n);
        filePos_ += n;
    }
}

void TFileStream::Flush() {
    if (fd_ < 0 || mode_ == Mode::Read || bufLen_ == 0) return;
    std::size_t pending = bufLen_;
    bufLen_ = 0;  // a failed write is not retried on close
    WriteAll(buffer_, pending);
}

void TFileStream::WriteAt(std::int64_t position, const void* buffer, std::size_t count) {
    if (fd_ < 0 || mode_ == Mode::Read) throw EWriteError();
    const auto* p = static_cast<const unsigned char*>(buffer);
    if (position < 0 || position + static_cast<std::int64_t>(count) > filePos_ + static_cast<std::int64_t>(bufLen_)) {
        RaiseWithReason(EWriteError(), name_, EINVAL);
    }
    // What already went to the file is written there in place...
    while (count > 0 && position < filePos_) {
        std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), filePos_ - position));
        ssize_t n = ::pwrite(fd_, p, part, position);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseWithReason(EWriteError(), name_, errno);
        }
        if (n == 0) RaiseWithReason(EWriteError(), name_, ENOSPC);
        p += n;
        position += n;
        count -= static_cast<std::size_t>(n);
    }
    // ...and what is still buffered, in the buffer.
    if (count > 0) std::memcpy(buffer_ + (position - filePos_), p, count);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    if (fd_ < 0) throw EReadError();
    if (mode_ != Mode::Read) {
        Flush();
        ssize_t n;
        do {
            n = ::read(fd_, buffer, count);
        } while (n < 0 && errno == EINTR);
        if (n < 0) RaiseWithReason(EReadError(), name_, errno);
        filePos_ += n;
        return static_cast<std::size_t>(n);
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // With nothing buffered, a large read, or one that asks for all the file
    // held when it was opened, gains nothing from the buffer.
    if (bufPos_ == bufLen_ && (count >= kDirectRead || filePos_ + static_cast<std::int64_t>(count) >= state_.Size)) {
        ssize_t n;
        do {
            n = ::read(fd_, out, count);
        } while (n < 0 && errno == EINTR);
        if (n < 0) RaiseWithReason(EReadError(), name_, errno);
        filePos_ += n;
        return static_cast<std::size_t>(n);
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
        ssize_t n;
        do {
            n = ::read(fd_, out + done, want);
        } while (n < 0 && errno == EINTR);
        if (n < 0) RaiseWithReason(EReadError(), name_, errno);
        filePos_ += n;
        return done + static_cast<std::size_t>(n);
    }
    ssize_t n;
    do {
        n = ::read(fd_, Buffer(), kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseWithReason(EReadError(), name_, errno);
    filePos_ += n;
    bufLen_ = static_cast<std::size_t>(n);
    bufPos_ = 0;
    std::size_t take = std::min(want, bufLen_);
    std::memcpy(out + done, buffer_, take);
    bufPos_ = take;
    return done + take;
}

void TFileStream::Write(const void* buffer, std::size_t count) {
    if (fd_ < 0 || mode_ == Mode::Read) throw EWriteError();
    if (bufLen_ + count <= kBufferSize) {
        std::memcpy(Buffer() + bufLen_, buffer, count);
        bufLen_ += count;
        return;
    }
    Flush();
    if (count >= kBufferSize) {
        WriteAll(buffer, count);
    } else {
        std::memcpy(Buffer(), buffer, count);
        bufLen_ = count;
    }
}

std::int64_t TFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    if (fd_ < 0) throw EReadError();
    if (origin == SeekOrigin::Current && offset == 0) {
        if (mode_ == Mode::Read) return filePos_ - static_cast<std::int64_t>(bufLen_ - bufPos_);
        return filePos_ + static_cast<std::int64_t>(bufLen_);
    }
    if (mode_ == Mode::Read) {
        DropReadBuffer();
    } else {
        Flush();
    }
    int whence = origin == SeekOrigin::Beginning ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd_, offset, whence);
    if (pos < 0) RaiseWithReason(EReadError(), name_, errno);
    filePos_ = pos;
    return pos;
}

std::int64_t TFileStream::Size() {
    if (fd_ < 0) throw EReadError();
    struct stat st{};
    if (::fstat(fd_, &st) != 0) RaiseWithReason(EReadError(), name_, errno);
    std::int64_t size = st.st_size;
    if (mode_ != Mode::Read) size = std::max<std::int64_t>(size, filePos_ + static_cast<std::int64_t>(bufLen_));
    return size;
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
