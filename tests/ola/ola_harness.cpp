#include "ola_harness.h"

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/ClientWrapper.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <future>
#include <stdexcept>

namespace q7341::testing {

PrivateOlad::PrivateOlad() {
  // olad.sh exits once olad answers; as subreaper this process inherits
  // olad and can reap it by its process id.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  char dir[] = "/tmp/q7341-olad-XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_config_dir = dir;
  const std::string command = "bash " Q7341_OLAD_SCRIPT " " + m_config_dir;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) throw std::runtime_error("cannot run olad.sh");
  long pid = -1;
  if (std::fscanf(out, "%ld", &pid) != 1) pid = -1;
  const int status = pclose(out);
  if (status != 0 || pid <= 0) throw std::runtime_error("olad did not start");
  m_pid = static_cast<pid_t>(pid);
}

PrivateOlad::~PrivateOlad() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  const std::string command = "rm -rf '" + m_config_dir + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "cannot remove %s\n", m_config_dir.c_str());
}

void PrivateOlad::Kill() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

UniverseWatcher::UniverseWatcher(unsigned universe)
    : m_client(std::make_unique<ola::client::OlaClientWrapper>(false)) {
  if (!m_client->Setup()) return;
  ola::client::OlaClient* client = m_client->GetClient();
  client->SetDMXCallback(ola::NewCallback(this, &UniverseWatcher::OnFrame));
  client->RegisterUniverse(universe, ola::client::REGISTER,
                           ola::NewSingleCallback(this, &UniverseWatcher::OnRegistered));
  std::future<bool> registered = m_registered.get_future();
  m_thread = std::thread([this] { m_client->GetSelectServer()->Run(); });
  m_ready = registered.get();
}

UniverseWatcher::~UniverseWatcher() {
  if (m_thread.joinable()) {
    ola::io::SelectServer* server = m_client->GetSelectServer();
    server->Execute(ola::NewSingleCallback(server, &ola::io::SelectServer::Terminate));
    m_thread.join();
  }
}

std::vector<SeenFrame> UniverseWatcher::Frames() const {
  const std::lock_guard lock(m_mutex);
  return m_frames;
}

void UniverseWatcher::OnRegistered(const ola::client::Result& result) {
  m_registered.set_value(result.Success());
}

void UniverseWatcher::OnFrame(const ola::client::DMXMetadata& /*metadata*/,
                              const ola::DmxBuffer& data) {
  SeenFrame frame{std::chrono::steady_clock::now(),
                  std::vector<std::uint8_t>(data.GetRaw(), data.GetRaw() + data.Size())};
  {
    const std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(frame));
  }
  m_seen.notify_all();
}

}  // namespace q7341::testing
