/*
 * Puts faults into what the real Env hands out. OpenRead() may refuse a name or wrap its stream in
 * one that stops after a set number of bytes; the creating calls wrap theirs in one that adds its
 * writes to a total kept in the FaultEnv, so the write limit holds across streams and not for each
 * one. ScriptedUi stands apart from this and answers prompts from a queue.
 */
#include "support/fault_env.h"

#include <algorithm>
#include <cerrno>

#include "stowpak/exception.h"

namespace stowpak::testing {
namespace {

// Counts bytes through the owning FaultEnv and fails past its limit.
class CountingStream : public TStream {
public:
    // The stream keeps a reference to env, so the FaultEnv must outlive it.
    CountingStream(std::unique_ptr<TStream> inner, FaultEnv& env) : inner_(std::move(inner)), env_(env) {}
    std::size_t Read(void* b, std::size_t c) override { return inner_->Read(b, c); }
    void Write(const void* b, std::size_t c) override {
        // A write that would pass the limit is refused whole. With a limit of 10 and 8 bytes
        // written, a write of 3 throws and leaves the total at 8, so a write of 2 still goes
        // through.
        if (env_.failWritesAfter >= 0 && env_.bytesWritten + static_cast<std::int64_t>(c) > env_.failWritesAfter)
            throw EWriteError();
        env_.bytesWritten += static_cast<std::int64_t>(c);
        inner_->Write(b, c);
    }
    std::int64_t Seek(std::int64_t o, SeekOrigin origin) override { return inner_->Seek(o, origin); }
    std::int64_t Size() override { return inner_->Size(); }
    void Flush() override { inner_->Flush(); }
    int Handle() const override { return inner_->Handle(); }
    std::string FileName() const override { return inner_->FileName(); }

private:
    std::unique_ptr<TStream> inner_;
    FaultEnv& env_;
};

// A source that ends early or fails after a number of bytes; everything
// else, the state at opening included, is the file's.
class FaultyReadStream : public TStream {
public:
    FaultyReadStream(std::unique_ptr<TStream> inner, std::int64_t limit, bool fail)
        : inner_(std::move(inner)), limit_(limit), fail_(fail) {}
    std::size_t Read(void* b, std::size_t c) override {
        // read_ counts bytes delivered, not the position, so seeking back regains nothing. With a
        // limit of 10 and reads of 8 on a longer file, the calls get 8, then 2, then the end or
        // the error.
        const std::int64_t left = limit_ - read_;
        if (left <= 0) {
            if (fail_) RaiseWithReason(EReadError(), inner_->FileName(), EIO);
            return 0;
        }
        std::size_t got =
            inner_->Read(b, static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(c))));
        read_ += static_cast<std::int64_t>(got);
        return got;
    }
    void Write(const void* b, std::size_t c) override { inner_->Write(b, c); }
    std::int64_t Seek(std::int64_t o, SeekOrigin origin) override { return inner_->Seek(o, origin); }
    std::int64_t Size() override { return inner_->Size(); }
    int Handle() const override { return inner_->Handle(); }
    std::string FileName() const override { return inner_->FileName(); }
    bool StateAtOpen(TFileState& state) const override { return inner_->StateAtOpen(state); }

private:
    std::unique_ptr<TStream> inner_;
    std::int64_t limit_;
    bool fail_;
    std::int64_t read_ = 0;
};

}  // namespace

std::unique_ptr<TStream> FaultEnv::OpenRead(const std::string& name) {
    // The hook runs before the name is looked up or opened, so what it changes counts for this
    // very call.
    if (beforeOpenRead) beforeOpenRead(name);
    if (unopenable.count(name)) throw EFOpenError(name);
    std::unique_ptr<TStream> stream = EnvWrapper::OpenRead(name);
    // A name in both maps ends early and does not fail, as this one is looked up first.
    if (auto it = endReadsAfter.find(name); it != endReadsAfter.end()) {
        return std::make_unique<FaultyReadStream>(std::move(stream), it->second, false);
    }
    if (auto it = failReadsAfter.find(name); it != failReadsAfter.end()) {
        return std::make_unique<FaultyReadStream>(std::move(stream), it->second, true);
    }
    return stream;
}

std::unique_ptr<TStream> FaultEnv::Create(const std::string& name) {
    return std::make_unique<CountingStream>(EnvWrapper::Create(name), *this);
}

std::unique_ptr<TStream> FaultEnv::CreateTempAt(const TDirectory& dir, const std::string& forName, unsigned mode,
                                                std::string& tempName) {
    // Thrown before the real call, so no file is made and tempName keeps its value.
    if (refuseNewFiles != 0) throw EOSError("", refuseNewFiles);
    return std::make_unique<CountingStream>(EnvWrapper::CreateTempAt(dir, forName, mode, tempName), *this);
}

std::unique_ptr<TStream> FaultEnv::RewriteAt(const TDirectory& dir, const std::string& name) {
    return std::make_unique<CountingStream>(EnvWrapper::RewriteAt(dir, name), *this);
}

void ScriptedUi::ProcessMessages() {
    // Counted before the hook runs, so the hook sees the number of its own delivery.
    ++messagesDelivered;
    if (onProcessMessages) onProcessMessages();
}

bool ScriptedUi::InformationOkCancel(const std::string&, const std::string& text) {
    prompts.push_back(text);
    if (answers.empty()) return defaultAnswer;
    bool a = answers.front();
    answers.pop_front();
    return a;
}

}  // namespace stowpak::testing
