// An Env whose one file, named as the target asks, holds the fuzzer's
// input: the parsers of the files beside an archive read it through the
// same calls as the real file, and any other name read is a fault.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "stowpak/env.h"
#include "stowpak/stream.h"

namespace stowpak::fuzzing {

class InputEnv : public EnvWrapper {
public:
    InputEnv(std::string name, std::string bytes)
        : EnvWrapper(Env::Default()), name_(std::move(name)), bytes_(std::move(bytes)) {}
    std::unique_ptr<TStream> OpenRead(const std::string& name) override {
        if (name != name_) std::abort();
        return std::make_unique<TMemoryStream>(bytes_);
    }
    void Set(std::string bytes) { bytes_ = std::move(bytes); }

private:
    std::string name_;
    std::string bytes_;
};

}  // namespace stowpak::fuzzing
