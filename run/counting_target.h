#pragma once
// The run's target as the actions use it, counting the bytes moved through it into
// the run state: the pass records tell how much each pass read and wrote.
#include <memory>
#include <utility>

#include "engine/run_state.h"
#include "platform/target.h"

namespace drovask {

class CountingTarget : public Target {
  public:
    CountingTarget(std::unique_ptr<Target> inner, TRunState& state)
        : m_inner(std::move(inner)), m_state(state) {}

    int64_t Size() const override { return m_inner->Size(); }
    bool Seek(int64_t offset) override { return m_inner->Seek(offset); }
    int64_t Read(void* buffer, int64_t length) override {
        const int64_t moved = m_inner->Read(buffer, length);
        if (moved > 0)
            m_state.BytesRead += moved;
        return moved;
    }
    int64_t Write(const void* buffer, int64_t length) override {
        const int64_t moved = m_inner->Write(buffer, length);
        if (moved > 0)
            m_state.BytesWritten += moved;
        return moved;
    }
    bool Flush() override { return m_inner->Flush(); }
    int Allocate(int64_t length) override { return m_inner->Allocate(length); }
    int LastError() const override { return m_inner->LastError(); }
    TKernelPartitionsUpdate UpdateKernelPartitions(
        const std::vector<TKernelPartition>& written) override {
        return m_inner->UpdateKernelPartitions(written);
    }
    std::string Path() const override { return m_inner->Path(); }
    bool Present() const override { return m_inner->Present(); }

  private:
    std::unique_ptr<Target> m_inner;
    TRunState& m_state;
};

// The handle counted, when there is one.
inline void CountTransfers(std::unique_ptr<Target>& handle, TRunState& state) {
    if (handle)
        handle = std::make_unique<CountingTarget>(std::move(handle), state);
}

}  // namespace drovask
