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
    TTransfer ReadAt(int64_t offset, void* buffer, int64_t length) override {
        const TTransfer moved = m_inner->ReadAt(offset, buffer, length);
        m_state.BytesRead += moved.count;
        return moved;
    }
    TTransfer WriteAt(int64_t offset, const void* buffer, int64_t length) override {
        const TTransfer moved = m_inner->WriteAt(offset, buffer, length);
        m_state.BytesWritten += moved.count;
        return moved;
    }
    TTransfer Flush() override { return m_inner->Flush(); }
    int Allocate(int64_t length) override { return m_inner->Allocate(length); }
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
