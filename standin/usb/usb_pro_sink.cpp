#include "usb/usb_pro_sink.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "usb/serial_words.h"
#include "usb/usb_pro_packet.h"

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using Clock = FrameSink::Clock;

struct Question {
  std::uint8_t label;
  Clock::duration wait;
};
// Parameters and serial number first: a widget answers within milliseconds,
// and a port that answers neither is no widget. Its names only then.
constexpr std::array<Question, 4> kQuestions = {{{usbpro::kGetParameters, 250ms},
                                                 {usbpro::kGetSerialNumber, 250ms},
                                                 {usbpro::kGetMaker, 150ms},
                                                 {usbpro::kGetName, 150ms}}};
constexpr std::size_t kIdentifyingQuestions = 2;
constexpr Clock::duration kFindAgainAfter = 1s;
// A port that takes nothing for this long is stalled.
constexpr Clock::duration kStallAfter = 2s;
// What is read from the widget in one service, at most: a widget that
// floods its port is read at a bounded pace, never without end.
constexpr std::size_t kReadEach = 4096;
// The line's room for a widget's name after "USB: sending to ".
constexpr std::size_t kNameRoom = 24;

// A USB Pro widget's chip takes any rate: the widget speaks USB.
constexpr LineSettings kProLine{115200, false};

class UsbProSink final : public FrameSink {
 public:
  UsbProSink(const UsbSettings& settings, Reporter report, SerialSystem system)
      : m_settings(settings), m_report(std::move(report)), m_system(std::move(system)) {}

  SinkStatus Service(Clock::time_point now) override {
    switch (m_states.Now()) {
      case SinkState::kWaitingToRetry:
        if (now < m_retry_at) return {false, m_retry_at};
        m_states.On(SinkEvent::kRetry);
        return Find(now);
      case SinkState::kStarting:
        return Find(now);
      case SinkState::kFinished:
        return {false, now + 1s};
      case SinkState::kReady:
      case SinkState::kStalled:
      case SinkState::kFinishing:
        break;
    }
    if (!Carry(now)) return {false, m_retry_at};
    if (m_states.Now() == SinkState::kReady && AskBetweenFrames(now) && !WriteOut(now)) {
      return {false, m_retry_at};
    }
    if (m_states.Now() == SinkState::kFinishing && m_out.empty()) {
      // Everything left this PC once the port's own queue is empty.
      const std::optional<std::size_t> unsent = m_port->Unsent();
      if (!unsent || *unsent == 0) m_states.On(SinkEvent::kConfirmed);
      return {false, now + 1ms};
    }
    return Status(now);
  }

  SinkStatus Send(std::span<const std::uint8_t> frame, Clock::time_point now) override {
    // Only while nothing is half written: an unwritten older frame is
    // dropped for this newer one.
    m_last_frame.assign(frame.begin(), frame.end());
    m_has_frame = true;
    m_out = usbpro::DmxMessage(frame);
    m_out_done = 0;
    m_out_is_frame = true;
    if (!Carry(now)) return {false, m_retry_at};
    return Status(now);
  }

  std::optional<SinkStatus> SendFromCaller(std::span<const std::uint8_t> frame,
                                           Clock::time_point now) override {
    // Only while nothing else is on its way to the widget.
    if (m_states.Now() != SinkState::kReady || !m_out.empty() || m_background) return std::nullopt;
    std::vector<std::uint8_t> message = usbpro::DmxMessage(frame);
    const SerialPort::Result wrote = m_port->Write(message);
    // Nothing taken, or a failure: the thread's, which meets it.
    if (wrote.done == 0) return std::nullopt;
    m_last_frame.assign(frame.begin(), frame.end());
    m_has_frame = true;
    m_out = std::move(message);
    m_out_done = wrote.done;
    m_out_is_frame = true;
    m_progress_at = now;
    ClearIfWritten(now);  // the rest, if any, is the thread's to write
    return Status(now);
  }

  void Finish() override { m_states.On(SinkEvent::kFinish); }
  SinkState State() const override { return m_states.Now(); }
  void AbandonAfterFork() override {
    if (m_port) m_port->AbandonAfterFork();
  }
  void CancelEndedThreadsCalls() override {
    if (!m_port || m_port->CancelOthersCalls()) return;
    // Closed, and left to the system, which may still write into it: the
    // port is opened anew, and what was under way goes again whole.
    (void)m_port.release();
    const Clock::time_point now = Clock::now();
    OpenedPort opened = m_system.open(m_identity.path, kProLine);
    if (!opened.port) {
      Lost(now, {.gone = opened.failure == OpenFailure::kNotThere, .error = opened.error});
    } else if (m_states.Now() == SinkState::kStarting) {
      StartAsking(now, std::move(opened.port));
    } else {
      m_port = std::move(opened.port);
      m_reader = {};
      m_out_done = 0;
    }
  }

  std::string Name() const override {
    return m_port_name.empty() ? "the USB widget" : "the widget on " + m_port_name;
  }

  SinkReport Report() const override {
    switch (m_states.Now()) {
      case SinkState::kStarting:
        return Looking();
      case SinkState::kWaitingToRetry:
        return WithNotes(m_problem);
      case SinkState::kStalled:
        return WithNotes({.line = "USB: widget takes nothing",
                          .short_line = "USB: stalled",
                          .problem = "the widget on " + m_port_name + " takes nothing",
                          .fix = "unplug the widget and plug it in again",
                          .targets = {Target("takes nothing")}});
      case SinkState::kReady:
      case SinkState::kFinishing:
      case SinkState::kFinished:
        break;
    }
    const std::string name = WidgetName();
    SinkReport report{
        .line = "USB: sending to " + (name.size() <= kNameRoom ? name : std::string("the widget")),
        .short_line = "USB: sending",
        .targets = {Target("sending")}};
    if (!m_silent_pro) report.details.push_back(IdentityLine());
    if (m_parameters && m_parameters->rate > 0) {
      report.details.push_back("the widget sends " + std::to_string(m_parameters->rate) +
                               " DMX frames a second of its own");
    }
    if (m_silent_pro) {
      report.details.push_back("it did not answer the questions a USB Pro widget answers: " +
                               std::string("it gets the levels as the settings ask"));
    }
    return WithNotes(std::move(report));
  }

 private:
  // ---- Finding the widget: a port, then its answers.

  SinkStatus Find(Clock::time_point now) {
    if (m_port) return Ask(now);
    if (!m_settings.port.empty()) {
      m_port_name = m_settings.port;
      m_identity = PortIdentity{.path = m_settings.port, .device = m_settings.port};
      OpenedPort opened = m_system.open(m_settings.port, kProLine);
      if (!opened.port) {
        return Fail(now, CannotOpen(m_settings.port, opened.failure, opened.error),
                    opened.failure == OpenFailure::kNotThere);
      }
      return StartAsking(now, std::move(opened.port));
    }
    if (!m_searching) StartSearch();
    while (m_next < m_candidates.size()) {
      const PortIdentity& candidate = m_candidates[m_next++];
      OpenedPort opened = m_system.open(candidate.path, kProLine);
      if (!opened.port) {
        const SinkReport why = CannotOpen(ShortPortName(candidate), opened.failure, opened.error);
        m_notes.push_back("left alone: " + WhatItIs(candidate) + " (" + ShortPortName(candidate) +
                          "): " + why.problem);
        continue;
      }
      m_identity = candidate;
      m_port_name = ShortPortName(candidate);
      return StartAsking(now, std::move(opened.port));
    }
    m_searching = false;
    SayNotes();
    return Fail(now,
                {.line = "USB: no widget found",
                 .short_line = "USB: no widget",
                 .problem = "no USB DMX widget answered",
                 .fix = "plug the widget in (the levels go as soon as it is found); if it "
                        "is the Open DMX kind, choose its port and kind in this window"},
                true);
  }

  void StartSearch() {
    m_searching = true;
    m_candidates.clear();
    m_next = 0;
    m_notes.clear();
    std::vector<PortIdentity> listed = m_system.list();
    // A port that did not answer is asked again only once it has been
    // unplugged: its name has gone from the list meanwhile.
    std::erase_if(m_silent, [&](const std::string& silent) {
      return std::none_of(listed.begin(), listed.end(),
                          [&](const PortIdentity& port) { return KeyOf(port) == silent; });
    });
    for (PortIdentity& port : listed) {
      if (!port.dmx_like) {
        m_notes.push_back("left alone: " + WhatItIs(port) + " (" + ShortPortName(port) +
                          "), which is no DMX widget");
      } else if (m_silent.contains(KeyOf(port))) {
        m_notes.push_back("left alone: " + WhatItIs(port) + " (" + ShortPortName(port) +
                          "), which did not answer; asked again when it is plugged in again");
      } else {
        m_candidates.push_back(std::move(port));
      }
    }
    // The widget of before first, by its serial number, then by its port.
    std::stable_sort(
        m_candidates.begin(), m_candidates.end(),
        [this](const PortIdentity& a, const PortIdentity& b) { return Rank(a) < Rank(b); });
  }

  int Rank(const PortIdentity& port) const {
    if (!m_last_serial.empty() && port.serial == m_last_serial) return 0;
    if (!m_last_path.empty() && port.path == m_last_path) return 1;
    return 2;
  }

  static std::string KeyOf(const PortIdentity& port) { return port.path + '\n' + port.device; }

  SinkStatus StartAsking(Clock::time_point now, std::unique_ptr<SerialPort> port) {
    m_port = std::move(port);
    m_reader = {};
    m_parameters.reset();
    m_serial.clear();
    m_maker.clear();
    m_device.clear();
    m_silent_pro = false;
    m_question = 0;
    m_answered = false;
    m_waiting = false;
    // What the widget had still to say is not an answer to us.
    if (!Drain(now, false)) return {false, m_retry_at};
    // Named as the Pro kind: the levels go at once, and the questions
    // between the frames.
    m_background = !m_settings.port.empty() && m_settings.kind == UsbKind::kPro;
    if (m_background) return Up(now);
    return AskNext(now);
  }

  // A question, and the frame after it, while the levels go: one at a time,
  // each answered or given up on before the next.
  // True when it queued one.
  bool AskBetweenFrames(Clock::time_point now) {
    if (!m_background || !m_out.empty()) return false;
    if (m_waiting) {
      const bool answered = m_answers_to == kQuestions[m_question].label;
      if (!answered && now - m_asked_at < kQuestions[m_question].wait) return false;
      m_answered = m_answered || answered;
      m_answers_to = 0;
      m_waiting = false;
      ++m_question;
    }
    if (m_question == kIdentifyingQuestions && !m_answered) m_silent_pro = true;
    if (m_silent_pro || m_question == kQuestions.size()) {
      m_background = false;
      return false;
    }
    const std::uint8_t label = kQuestions[m_question].label;
    m_out = label == usbpro::kGetParameters ? usbpro::ParametersRequest() : usbpro::Message(label);
    m_out_is_frame = m_has_frame;
    if (m_has_frame) {
      const std::vector<std::uint8_t> frame = usbpro::DmxMessage(m_last_frame);
      m_out.insert(m_out.end(), frame.begin(), frame.end());
    }
    m_out_done = 0;
    m_asked_at = now;
    m_waiting = true;
    return true;
  }

  SinkStatus AskNext(Clock::time_point now) {
    if (m_question == kIdentifyingQuestions && !m_answered) return Silent(now);
    if (m_question == kQuestions.size()) return Up(now);
    const std::uint8_t label = kQuestions[m_question].label;
    m_out = label == usbpro::kGetParameters ? usbpro::ParametersRequest() : usbpro::Message(label);
    m_out_done = 0;
    m_out_is_frame = false;
    m_asked_at = now;
    if (!Carry(now)) return {false, m_retry_at};
    return {false, now + 2ms};
  }

  SinkStatus Ask(Clock::time_point now) {
    if (!Carry(now)) return {false, m_retry_at};
    if (m_question < kQuestions.size() && m_answers_to == kQuestions[m_question].label) {
      m_answers_to = 0;
      m_answered = true;
      ++m_question;
      return AskNext(now);
    }
    if (now - m_asked_at >= kQuestions[m_question].wait) {
      ++m_question;
      return AskNext(now);
    }
    return {false, now + 2ms};
  }

  SinkStatus Silent(Clock::time_point now) {
    if (!m_settings.port.empty() && m_settings.kind == UsbKind::kPro) {
      // The settings say what it is: it gets the levels, answers or not.
      m_silent_pro = true;
      return Up(now);
    }
    m_port.reset();
    if (!m_settings.port.empty()) {
      return Fail(now, {.line = "USB: no answer from the widget",
                        .short_line = "USB: no answer",
                        .problem = "no widget answered on " + m_settings.port,
                        .fix = "is it the Open DMX kind? then choose Open DMX as its kind in "
                               "this window"});
    }
    m_silent.insert(KeyOf(m_identity));
    m_notes.push_back("left alone: " + WhatItIs(m_identity) + " (" + m_port_name +
                      "), which did not answer; asked again when it is plugged in again");
    m_port_name.clear();
    return Find(now);
  }

  SinkStatus Up(Clock::time_point now) {
    m_searching = false;
    m_states.On(SinkEvent::kUp);
    m_progress_at = now;
    m_last_path = m_identity.path;
    if (!m_serial.empty()) {
      m_last_serial = m_serial;
    } else if (!m_identity.serial.empty()) {
      m_last_serial = m_identity.serial;
    }
    std::string line = "USB: sending to " + WidgetName();
    if (m_background) {
      line += ", the USB Pro kind as the settings say";
    } else if (!m_silent_pro) {
      line += ", " + IdentityLine();
    }
    if (m_lost) line += ", back";
    m_lost = false;
    m_problem = {};
    if (line != m_said_up) m_report(line);
    m_said_up = line;
    SayNotes();
    // The frame follows at once: after a question, some widgets send
    // nothing until the next frame.
    return {true, now};
  }

  // ---- The port: what goes out, and what comes back.

  // Writes what is queued and reads what came; false when the port is
  // lost (said, and the sink waits to retry).
  bool Carry(Clock::time_point now) {
    if (!WriteOut(now) || !Drain(now, true)) return false;
    if (m_states.Now() == SinkState::kReady && !m_out.empty() &&
        now - m_progress_at > kStallAfter) {
      m_states.On(SinkEvent::kStall);
    } else if (m_states.Now() == SinkState::kStalled && (m_out.empty() || m_progress_at == now)) {
      m_states.On(SinkEvent::kUp);
    }
    return true;
  }

  // Writes what the port takes of what is queued; false when it is lost.
  bool WriteOut(Clock::time_point now) {
    while (m_out_done < m_out.size()) {
      const SerialPort::Result wrote = m_port->Write(std::span(m_out).subspan(m_out_done));
      if (wrote.done > 0) {
        m_out_done += wrote.done;
        m_progress_at = now;
        continue;
      }
      if (wrote.would_block) break;
      return Lost(now, wrote);
    }
    ClearIfWritten(now);
    return true;
  }

  // A message written whole is done with; a frame counts as one packet out.
  void ClearIfWritten(Clock::time_point now) {
    if (m_out.empty() || m_out_done != m_out.size()) return;
    if (m_out_is_frame) m_packets.Count(now);
    m_out.clear();
    m_out_done = 0;
  }

  // Reads at most kReadEach octets; `keep` takes their answers.
  bool Drain(Clock::time_point now, bool keep) {
    std::array<std::uint8_t, 512> buffer{};
    for (std::size_t read = 0; read < kReadEach;) {
      const SerialPort::Result got = m_port->Read(buffer);
      if (got.done == 0) {
        if (got.would_block) return true;
        return Lost(now, got);
      }
      read += got.done;
      const auto messages = m_reader.Feed(std::span(buffer).first(got.done));
      if (keep) {
        for (const usbpro::Received& message : messages) Take(message);
      }
    }
    return true;
  }

  void Take(const usbpro::Received& message) {
    switch (message.label) {
      case usbpro::kGetParameters:
        if (auto parameters = usbpro::ParseParameters(message.data)) {
          m_parameters = parameters;
          m_answers_to = message.label;
        }
        break;
      case usbpro::kGetSerialNumber:
        if (auto serial = usbpro::ParseSerialNumber(message.data)) {
          m_serial = *serial;
          m_answers_to = message.label;
        }
        break;
      case usbpro::kGetMaker:
      case usbpro::kGetName:
        if (auto named = usbpro::ParseNamed(message.data)) {
          (message.label == usbpro::kGetMaker ? m_maker : m_device) = named->name;
          m_answers_to = message.label;
        }
        break;
      default:
        break;  // the DMX it receives, and anything else: not ours
    }
  }

  bool Lost(Clock::time_point now, const SerialPort::Result& result) {
    m_port.reset();
    m_out.clear();
    m_out_done = 0;
    const bool was_up = m_states.Now() != SinkState::kStarting;
    if (was_up || !m_settings.port.empty()) {
      if (was_up) {
        m_lost = true;
        m_said_up.clear();
      }
      SinkReport report = WentAway(m_port_name);
      if (!result.gone) report.problem += " (" + result.error + ")";
      Fail(now, std::move(report));
    } else {
      // A candidate that failed while asked: the next is tried.
      m_notes.push_back("left alone: " + WhatItIs(m_identity) + " (" + m_port_name +
                        "), which failed: " + result.error);
      m_port_name.clear();
      m_retry_at = now;
    }
    return false;
  }

  // `absent`: the widget is not there. After it went away, that is what
  // the words say already: they stay, and are not said again.
  SinkStatus Fail(Clock::time_point now, SinkReport problem, bool absent = false) {
    m_port.reset();
    m_searching = false;
    m_states.On(SinkEvent::kFail);
    m_retry_at = now + kFindAgainAfter;
    if (absent && m_lost) return {false, m_retry_at};
    if (problem.problem != m_problem.problem) {
      m_report("USB: " + problem.problem + "; " + problem.fix);
    }
    m_problem = std::move(problem);
    return {false, m_retry_at};
  }

  SinkStatus Status(Clock::time_point now) const {
    const bool ready = m_states.Now() == SinkState::kReady && m_out_done == 0;
    return {ready, now + (m_out.empty() && !m_background ? 50ms : 2ms)};
  }

  // ---- Words.

  std::string WidgetName() const {
    if (!m_device.empty()) return m_device;
    if (!m_identity.product.empty()) return m_identity.product;
    return "the widget on " + m_port_name;
  }

  std::string IdentityLine() const {
    std::string line;
    const std::string maker = !m_maker.empty() ? m_maker : m_identity.maker;
    if (!maker.empty()) line = "made by " + maker + ", ";
    line += "serial number " + (!m_serial.empty()            ? m_serial
                                : !m_identity.serial.empty() ? m_identity.serial
                                                             : std::string("unknown"));
    if (m_parameters) {
      line += ", firmware " + std::to_string(m_parameters->firmware_major) + "." +
              std::to_string(m_parameters->firmware_minor);
    }
    return line + ", on " + m_port_name;
  }

  TargetReport Target(std::string state) const {
    return {.name = WidgetName(),
            .address = m_port_name,
            .universe = "its DMX output",
            .state = std::move(state),
            .packets = m_packets};
  }

  SinkReport Looking() const {
    if (m_port) {
      return WithNotes(
          {.line = "USB: asking the widget",
           .short_line = "USB: asking",
           .details = {"asking " + WhatItIs(m_identity) + " on " + m_port_name + " what it is"}});
    }
    return WithNotes({.line = "USB: looking for the widget", .short_line = "USB: looking"});
  }

  SinkReport WithNotes(SinkReport report) const {
    if (report.targets.empty() && m_packets.Total() > 0) report.targets.push_back(Target("gone"));
    if (!m_settings.port.empty() && m_identity.path != m_port_name && !m_identity.path.empty()) {
      report.details.push_back("on " + m_identity.path);
    }
    report.details.insert(report.details.end(), m_notes.begin(), m_notes.end());
    return report;
  }

  void SayNotes() {
    std::string said;
    for (const std::string& note : m_notes) said += (said.empty() ? "" : "; ") + note;
    if (said != m_said_notes && !said.empty()) m_report("USB: " + said);
    m_said_notes = said;
  }

  const UsbSettings m_settings;
  const Reporter m_report;
  const SerialSystem m_system;
  SinkStates m_states;
  Clock::time_point m_retry_at{};
  SinkReport m_problem;

  // The search: the ports to try, the next one, what was left alone.
  bool m_searching = false;
  std::vector<PortIdentity> m_candidates;
  std::size_t m_next = 0;
  std::vector<std::string> m_notes;
  std::set<std::string> m_silent;  // ports that did not answer, till replugged
  std::string m_last_serial;       // the widget of before, looked for first
  std::string m_last_path;

  // The port, and what its widget said of itself.
  std::unique_ptr<SerialPort> m_port;
  PortIdentity m_identity;
  std::string m_port_name;
  usbpro::Reader m_reader;
  std::size_t m_question = 0;
  Clock::time_point m_asked_at{};
  std::uint8_t m_answers_to = 0;  // the label of the last answer taken
  bool m_answered = false;
  bool m_silent_pro = false;               // named as the Pro kind, and answered nothing
  bool m_background = false;               // asking between the frames
  bool m_waiting = false;                  // for the answer to the question asked last
  std::vector<std::uint8_t> m_last_frame;  // sent again after each question
  bool m_has_frame = false;
  std::optional<usbpro::Parameters> m_parameters;
  std::string m_serial;
  std::string m_maker;
  std::string m_device;

  // What goes out: one message at a time, written as the port takes it.
  std::vector<std::uint8_t> m_out;
  std::size_t m_out_done = 0;
  bool m_out_is_frame = false;
  Clock::time_point m_progress_at{};
  PacketCount m_packets;

  bool m_lost = false;
  std::string m_said_up;
  std::string m_said_notes;
};

}  // namespace

std::unique_ptr<FrameSink> MakeUsbProSink(const UsbSettings& settings, Reporter report,
                                          SerialSystem system) {
  return std::make_unique<UsbProSink>(settings, std::move(report), std::move(system));
}

FrameStreamer::Timing UsbProTiming() {
  FrameStreamer::Timing timing;
  timing.min_interval = 25ms;
  timing.dmx_refresh = true;
  timing.keep_alive = 1s;
  return timing;
}

}  // namespace q7341d
