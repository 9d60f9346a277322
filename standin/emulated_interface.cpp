#include "emulated_interface.h"

#include <chrono>

#include <algorithm>
#include <vector>

namespace q7341d {
namespace {

// Outputs that belong to a parent process: kept, never destroyed, since
// destroying one would wait on a thread that does not exist here.
std::vector<Output*>& AbandonedOutputs() {
  static auto* const outputs = new std::vector<Output*>;
  return *outputs;
}

}  // namespace

void EmulatedInterface::Start() {
  if (m_started) return;
  // Started only once the output runs: a failed start leaves nothing
  // half-started behind.
  std::unique_ptr<Output> output = m_make_output();
  output->Start();
  m_output = std::move(output);
  // Every start is a fresh session: a universe of zeros that is not sent
  // until a level is set.
  m_universe.fill(0);
  m_channel_count = kUniverseSize;
  m_levels_set = false;
  m_started = true;
}

void EmulatedInterface::Stop() {
  if (!m_started) return;
  m_started = false;
  m_output->Stop();
  m_output.reset();
}

void EmulatedInterface::Renew() {
  if (!m_started) return;
  // The new output is made before the old one ends: if it cannot be, the
  // old one goes on.
  std::unique_ptr<Output> output = m_make_output();
  m_output->Stop();
  m_output = std::move(output);
  m_output->Start();
  if (m_levels_set) Publish();
}

void EmulatedInterface::StopAtExit() {
  if (!m_started) return;
  m_started = false;
  m_output->StopAtExit(std::chrono::steady_clock::now());
}

void EmulatedInterface::SetData(std::int32_t channel, std::int32_t level) {
  if (!m_started || channel < 1 || channel > kUniverseSize || level < 0 || level > kMaxLevel) {
    return;
  }
  m_universe[static_cast<std::size_t>(channel - 1)] = static_cast<std::uint8_t>(level);
  m_levels_set = true;
  Publish();
}

void EmulatedInterface::SetChannelCount(std::int32_t count) {
  if (!m_started || count < 1 || count > kUniverseSize) return;
  m_channel_count = count;
  if (m_levels_set) Publish();
}

void EmulatedInterface::AfterFork(bool carry_on) {
  if (m_output) {
    // The parent's thread does not exist here: never join or destroy it.
    m_output->AbandonAfterFork();
    AbandonedOutputs().push_back(m_output.release());
  }
  if (!m_started) return;
  m_started = false;
  if (!carry_on) return;
  std::unique_ptr<Output> output = m_make_output();
  output->Start();
  m_output = std::move(output);
  m_started = true;
  if (m_levels_set) Publish();
}

std::span<const std::uint8_t> EmulatedInterface::Frame() const {
  return std::span(m_universe).first(static_cast<std::size_t>(m_channel_count));
}

void EmulatedInterface::Publish() { m_output->Update(Frame()); }

}  // namespace q7341d
