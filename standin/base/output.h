#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace q7341d {

/// Where the emulated interface's frames go.
class Output {
 public:
  virtual ~Output() = default;

  /// The interface was started.
  virtual void Start() {}
  /// The frame changed: slots 1 to the channel count. Called only once a
  /// level has been set, so a universe nobody touched is never sent.
  virtual void Update(std::span<const std::uint8_t> frame) = 0;
  /// The interface is stopping: begins what Stop finishes (its wait for the
  /// last levels to arrive), so that several outputs wait side by side.
  virtual void BeginStop() {}
  /// The interface was stopped; nothing may be sent after this returns.
  virtual void Stop() {}
  /// As Stop, when the process ends, by the bound from `stop_at`: on
  /// Windows the system has ended every other thread before a library
  /// hears of it, so none may be waited for.
  virtual void StopAtExit(std::chrono::steady_clock::time_point stop_at) {
    (void)stop_at;
    Stop();
  }
  /// Called in a child process after fork(): lets go of what belongs to the
  /// parent (its thread, its connection) without waiting on any of it. The
  /// object is never used or destroyed after this.
  virtual void AbandonAfterFork() {}

 protected:
  Output() = default;
  Output(const Output&) = default;
  Output& operator=(const Output&) = default;
};

/// The same frames to each of several outputs, each by its own rules: one
/// that is slow or fails never holds up another, and their stops wait side
/// by side.
class MultiOutput final : public Output {
 public:
  explicit MultiOutput(std::vector<std::unique_ptr<Output>> outputs)
      : m_outputs(std::move(outputs)) {}

  void Start() override {
    for (auto& output : m_outputs) output->Start();
  }
  void Update(std::span<const std::uint8_t> frame) override {
    for (auto& output : m_outputs) output->Update(frame);
  }
  void BeginStop() override {
    for (auto& output : m_outputs) output->BeginStop();
  }
  void Stop() override {
    BeginStop();
    for (auto& output : m_outputs) output->Stop();
  }
  // Side by side, by one bound: where the outputs' threads still run, each
  // begins its stop before any is waited for.
  void StopAtExit(std::chrono::steady_clock::time_point stop_at) override {
#if !defined(_WIN32)
    BeginStop();
#endif
    for (auto& output : m_outputs) output->StopAtExit(stop_at);
  }
  void AbandonAfterFork() override {
    for (auto& output : m_outputs) output->AbandonAfterFork();
  }

 private:
  std::vector<std::unique_ptr<Output>> m_outputs;
};

/// An output that drops every frame.
class NullOutput final : public Output {
 public:
  void Update(std::span<const std::uint8_t> /*frame*/) override {}
};

}  // namespace q7341d
