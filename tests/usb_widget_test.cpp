// The USB widgets' outputs against ports of the test's own, which record
// every call with its time and answer as a widget does (or never, or with
// noise): the USB Pro kind's messages read from anything a widget sends,
// the search that writes only to DMX widgets, a replug, a port that takes
// nothing; the Open DMX kind's break, mark and steady frames.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/serial_port.h"
#include "usb/open_dmx_sink.h"
#include "usb/usb_output.h"
#include "usb/usb_pro_packet.h"
#include "usb/usb_pro_sink.h"

namespace q7341d {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clock = FrameSink::Clock;
using Bytes = std::vector<std::uint8_t>;

// ---- The messages.

TEST(UsbProMessage, FramesTheLabelTheLengthAndTheData) {
  // Five octets surround the data: the start 0x7e, the label, the length with its low octet first,
  // and the end 0xe7. With no data the length is 0 and the whole message is those five.
  EXPECT_EQ(usbpro::Message(10), (Bytes{0x7e, 10, 0, 0, 0xe7}));
  EXPECT_EQ(usbpro::ParametersRequest(), (Bytes{0x7e, 3, 2, 0, 0, 0, 0xe7}));
  // Start code 0, the slots, padded to the 24 a widget sends at least.
  const Bytes four = usbpro::DmxMessage(Bytes{1, 2, 3, 4});
  // 5 for the framing, 25 for the data: the start code and 24 slots, of which four were given and
  // twenty are zero.
  ASSERT_EQ(four.size(), 5u + 25);
  EXPECT_EQ(Bytes(four.begin(), four.begin() + 9), (Bytes{0x7e, 6, 25, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(four.back(), 0xe7);
  // 600 slots are more than a DMX frame holds: the message keeps 512 of them, which with the start
  // code makes 513 octets of data.
  const Bytes full = usbpro::DmxMessage(Bytes(600, 7));
  ASSERT_EQ(full.size(), 5u + 513);
  // The length is put together again from its two octets: 513 is 0x0201, so full[2] is 1 and
  // full[3] is 2, and 1 | 2 << 8 gives 513.
  EXPECT_EQ(full[2] | full[3] << 8, 513);
}

// A widget's reply is framed as a request is, so the tests build both with the encoder checked
// above. An error in its framing would show there first.
Bytes Reply(std::uint8_t label, const Bytes& data) { return usbpro::Message(label, data); }

// Puts the parts one after another with nothing between them, as octets arrive on a serial line.
Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each stream holds a known number of whole messages among octets that look like the beginning of
// one. The reader has to give up a false start without losing a true one that lies inside the
// octets it had already taken for a message.
TEST(UsbProReader, FindsEachWholeMessageInAnythingAWidgetSends) {
  const Bytes serial = Reply(10, {0x78, 0x56, 0x34, 0x12});
  // Six of the nine octets: the start, the label, the length 4 and two of the four data octets.
  // Followed by a whole message, the missing octets are taken from that message, so its start lies
  // inside what first looks like data. A reader that threw all of that away would find nothing.
  Bytes cut = serial;
  cut.resize(6);
  Bytes wrong_end = serial;
  wrong_end.back() = 0x00;
  struct Case {
    const char* what;
    Bytes stream;
    std::size_t messages;
  };
  // In the noise case the stray 0x7e makes the true start look like a label, and the next two
  // octets, 10 and 4, like the length 10 + 4 * 256 = 1034. The message is found only if the reader
  // drops that false start and looks again from the octet after it.
  const Case cases[] = {
      {"one message", serial, 1},
      {"noise before and after", Joined({{1, 2, 0xe7, 0x7e}, serial, {0x55}}), 1},
      {"a length no message has, then a message", Joined({{0x7e, 6, 0xff, 0xff}, serial}), 1},
      {"a wrong end, then a message", Joined({wrong_end, serial}), 1},
      {"cut short by the next start", Joined({cut, serial}), 1},
      {"two at once", Joined({serial, serial}), 2},
      {"nothing but starts", Bytes(100, 0x7e), 0},
  };
  // Both readers are made anew for each case, so that an unfinished message from one stream cannot
  // spill into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole, and an octet at a time: the same messages.
    usbpro::Reader whole;
    EXPECT_EQ(whole.Feed(c.stream).size(), c.messages);
    usbpro::Reader piecemeal;
    std::size_t found = 0;
    // Feed returns what this one octet completed, mostly nothing, so the counts are added up. It
    // works only if the reader keeps an unfinished message from one call to the next.
    for (const std::uint8_t byte : c.stream) found += piecemeal.Feed(Bytes{byte}).size();
    EXPECT_EQ(found, c.messages);
  }
}

// The data is made of start octets, so that each one could begin a message if the reader lost its
// place. The thousand messages come to 605,000 octets, given in one call.
TEST(UsbProReader, AFloodIsReadAtABoundedCost) {
  usbpro::Reader reader;
  Bytes flood;
  for (int i = 0; i < 1000; ++i) {
    const Bytes message = Reply(5, Bytes(600, 0x7e));
    flood.insert(flood.end(), message.begin(), message.end());
  }
  // 16 messages are 9,680 octets of the flood. The limit bounds what one call hands back, however
  // much it was given.
  EXPECT_EQ(reader.Feed(flood, 16).size(), 16u) << "at most as many as asked for";
  EXPECT_GT(reader.Skipped(), 0u);
}

// The parsers take the data of a message without its framing. They return an empty optional when
// the data is too short, so a caller has to test the result before using it.
TEST(UsbProReplies, AreCheckedAndTheirTextCleaned) {
  // The order is firmware minor, firmware major, break, mark, rate. The break is counted in units
  // of about 10.67 microseconds, so 9 is 96.
  const auto parameters = usbpro::ParseParameters(Bytes{44, 1, 9, 1, 40});
  ASSERT_TRUE(parameters);
  EXPECT_EQ(parameters->firmware_major, 1);
  EXPECT_EQ(parameters->firmware_minor, 44);
  EXPECT_NEAR(parameters->break_us, 96, 0.1);
  EXPECT_EQ(parameters->rate, 40);
  // One octet short of the five that the fields need.
  EXPECT_FALSE(usbpro::ParseParameters(Bytes{1, 2, 3, 4}));

  // Each octet holds two decimal digits, one in each half, and the least significant octet comes
  // first. 0x78 therefore ends the number and 0x12 begins it.
  EXPECT_EQ(usbpro::ParseSerialNumber(Bytes{0x78, 0x56, 0x34, 0x12}), "12345678");
  EXPECT_FALSE(usbpro::ParseSerialNumber(Bytes{1, 2, 3}));

  // The ESTA id, then the name: a line feed, an escape and a byte that is
  // not UTF-8 become plain text, and the name stops at its field's end.
  Bytes named = {0x6c, 0x45};
  // 0xc3 opens a two-octet UTF-8 sequence whose second octet is missing. The cast keeps it at 195
  // where char is signed.
  for (const char c : std::string("Pro\n\x1b[2J\xc3"))
    named.push_back(static_cast<std::uint8_t>(c));
  const auto name = usbpro::ParseNamed(named);
  ASSERT_TRUE(name);
  // The id has its low octet first: 0x6c, 0x45 is 0x456c.
  EXPECT_EQ(name->id, 0x456c);
  EXPECT_EQ(name->name.find_first_of("\n\x1b"), std::string::npos) << name->name;
  EXPECT_THAT(name->name, HasSubstr("Pro"));
  // Two of the 200 octets are the id; the other 198 are cut to a name of 32 at most.
  EXPECT_LE(usbpro::ParseNamed(Bytes(200, 'x'))->name.size(), 32u);
  // One octet cannot hold the two of the id.
  EXPECT_FALSE(usbpro::ParseNamed(Bytes{1}));
}

// ---- The ports' identities.

TEST(SerialPortIdentity, ComesFromTheByIdName) {
  struct Case {
    const char* name;
    const char* maker;
    const char* product;
    const char* serial;
    bool dmx_like;
  };
  // The maker ends at the first underscore, the serial number begins after the last one before
  // "-if", and underscores between them become spaces. That is why "Silicon_Labs" is split, and
  // why the Arduino's double underscore leaves a space at the front of its product. A plain FT232R
  // counts as DMX-like, as widgets are built on that chip; the CP2102 does not.
  const Case cases[] = {
      {"usb-ENTTEC_DMX_USB_PRO_EN123456-if00-port0", "ENTTEC", "DMX USB PRO", "EN123456", true},
      {"usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0", "FTDI", "FT232R USB UART", "A6008isP", true},
      {"usb-DMXking.com_ultraDMX_Micro_6A0ABCDE-if00-port0", "DMXking.com", "ultraDMX Micro",
       "6A0ABCDE", true},
      {"usb-Arduino__www.arduino.cc__Arduino_Uno_85736323-if00", "Arduino",
       " www.arduino.cc  Arduino Uno", "85736323", false},
      {"usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0", "Silicon", "Labs CP2102 USB to UART",
       "0001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto identity = IdentityOfById(c.name);
    // Stops the test here when there is no identity, since the lines below dereference it.
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->maker, c.maker);
    EXPECT_EQ(identity->product, c.product);
    EXPECT_EQ(identity->serial, c.serial);
    EXPECT_EQ(identity->dmx_like, c.dmx_like);
  }
  // Neither a port that is not USB nor a bare prefix with no name behind it yields an identity.
  EXPECT_FALSE(IdentityOfById("pci-0000:00:16.3"));
  EXPECT_FALSE(IdentityOfById("usb-"));
}

// ---- Ports of the test's own.

// A port and what is behind it, shared with the test while the sink holds
// the port.
struct FakeLine {
  // kSilent still records what it hears, so a test can tell a port that was asked and said nothing
  // from one that was never asked. kNoise gives the same unusable octets to any question.
  enum class Widget { kAnswers, kSilent, kNoise };
  Widget widget = Widget::kAnswers;
  Bytes serial = {0x78, 0x56, 0x34, 0x12};
  std::string device_name = "Test Pro";
  Bytes written;
  // Replies wait here until the sink reads them. A test may also put octets in directly, to play a
  // widget that talks unasked.
  std::deque<std::uint8_t> to_read;
  std::size_t takes = SIZE_MAX;  // octets the port takes before it is full
  std::size_t unsent = 0;        // what Unsent says, for the next calls
  int unsent_calls = 0;
  // Once true, reads and writes report the port gone and SetBreak fails, even if replies are still
  // waiting.
  bool gone = false;
  // Whether a port is held now, while `opened` counts how often one was made. Zero there proves
  // that the sink left the line alone.
  bool open = false;
  int opened = 0;
  bool left_call = false;         // an ended thread left a call under way on it
  std::vector<SerialPort*> left;  // ports closed for that, for the test to free
  struct Call {
    std::string what;
    Clock::time_point at;
  };
  // Writes, looks at the unsent octets, breaks and marks in the order they came. The Open DMX test
  // reads its order and its timing from here.
  std::vector<Call> calls;
  // Kept across writes, so that a message written in two parts is recorded once, when its end
  // arrives.
  usbpro::Reader heard;
  std::vector<std::uint8_t> labels;  // of every message written

  // Plays the widget: splits what was written into messages, notes their labels and queues the
  // replies. It runs inside Write, so a reply can be read as soon as the question is written.
  // SIZE_MAX lifts the reader's limit, since a label left out would make a test wrong.
  void Heard(std::span<const std::uint8_t> bytes) {
    for (const usbpro::Received& message : heard.Feed(bytes, SIZE_MAX)) {
      labels.push_back(message.label);
      // The label is noted before this line, so silent widgets have a record too. Levels get no
      // reply.
      if (widget == Widget::kSilent || message.label == usbpro::kSendDmx) continue;
      Bytes reply;
      if (widget == Widget::kNoise) {
        reply = {0x7e, 0x7e, 0xe7, 0x00, 0x7e, 10, 0xff};
      } else if (message.label == usbpro::kGetParameters) {
        reply = Reply(3, {44, 1, 9, 1, 40});
      } else if (message.label == usbpro::kGetSerialNumber) {
        reply = Reply(10, serial);
      } else if (message.label == usbpro::kGetName || message.label == usbpro::kGetMaker) {
        Bytes data = {0x6c, 0x45};
        const std::string name = message.label == usbpro::kGetName ? device_name : "Test Maker";
        data.insert(data.end(), name.begin(), name.end());
        reply = Reply(message.label, data);
      }
      // For a label that none of the branches knows, the reply is empty and nothing is added.
      to_read.insert(to_read.end(), reply.begin(), reply.end());
    }
  }
};

// The port as the sink owns it. What it does is kept in the shared FakeLine, so the test can still
// look at it after the sink has destroyed the port.
class FakePort final : public SerialPort {
 public:
  FakePort(std::shared_ptr<FakeLine> line, std::string name)
      : m_line(std::move(line)), m_name(std::move(name)) {
    m_line->open = true;
    ++m_line->opened;
  }
  // This also runs when a test deletes a port left behind, and then clears the flag even if a
  // newer port holds the same line. Such ports are therefore freed after the checks on `open`.
  ~FakePort() override { m_line->open = false; }

  Result Write(std::span<const std::uint8_t> bytes) override {
    if (m_line->gone) return {.gone = true, .error = "gone"};
    // A line with room for 10 takes 10 octets of a 30-octet message and reports 10 done; the next
    // write finds no room and would block.
    const std::size_t taken = std::min(bytes.size(), m_line->takes);
    if (taken == 0) return {.would_block = true};
    // SIZE_MAX stands for no limit and is not counted down.
    m_line->takes -= m_line->takes == SIZE_MAX ? 0 : taken;
    m_line->written.insert(m_line->written.end(), bytes.begin(), bytes.begin() + taken);
    m_line->calls.push_back({"write " + std::to_string(taken), Clock::now()});
    // The widget hears only what the port took, so half a message gets no reply.
    m_line->Heard(bytes.first(taken));
    return {.done = taken};
  }
  Result Read(std::span<std::uint8_t> bytes) override {
    // Asked before the queue: an unplugged port gives up no replies that were still waiting.
    if (m_line->gone) return {.gone = true, .error = "gone"};
    if (m_line->to_read.empty()) return {.would_block = true};
    const std::size_t got = std::min(bytes.size(), m_line->to_read.size());
    std::copy_n(m_line->to_read.begin(), got, bytes.begin());
    m_line->to_read.erase(m_line->to_read.begin(),
                          m_line->to_read.begin() + static_cast<std::ptrdiff_t>(got));
    return {.done = got};
  }
  // Returns the count from before it is lowered: with `unsent` at 3, four calls in turn say 3, 2,
  // 1 and 0. A test thereby sets how many looks the line takes to run empty, without any clock.
  std::optional<std::size_t> Unsent() override {
    ++m_line->unsent_calls;
    const std::size_t unsent = m_line->unsent;
    if (m_line->unsent > 0) --m_line->unsent;  // drains as it is looked at
    m_line->calls.push_back({"unsent " + std::to_string(unsent), Clock::now()});
    return unsent;
  }
  bool SetBreak(bool on) override {
    m_line->calls.push_back({on ? "break" : "mark", Clock::now()});
    return !m_line->gone;
  }
  const std::string& Name() const override { return m_name; }
  // False tells the sink that it must let go of this port without destroying it. The pointer goes
  // to the test, which has to delete it; until then the port also keeps its line alive.
  bool CancelOthersCalls() override {
    // The exchange clears the flag, so the port opened next on the same line answers true.
    if (!std::exchange(m_line->left_call, false)) return true;
    // Set here because the destructor, which would do it, does not run now.
    m_line->open = false;
    m_line->left.push_back(this);
    return false;
  }

 private:
  std::shared_ptr<FakeLine> m_line;
  std::string m_name;
};

// The ports a test's PC has.
struct FakePorts {
  // What a search sees. It is separate from `lines`, which says what can be opened: a path may be
  // openable by name without being listed.
  std::vector<PortIdentity> listed;
  std::map<std::string, std::shared_ptr<FakeLine>> lines;  // by path
  std::map<std::string, OpenFailure> refused;              // by path
  std::vector<std::string> opened;                         // paths, in turn

  // The name has to be one IdentityOfById accepts, as its result is dereferenced unchecked. A
  // second Plug of the same name makes a new line with empty records, so a test can tell what was
  // written after the replug from what went before.
  std::shared_ptr<FakeLine> Plug(const std::string& by_id, const std::string& device) {
    PortIdentity identity = *IdentityOfById(by_id);
    identity.path = "/dev/serial/by-id/" + by_id;
    identity.device = device;
    listed.push_back(identity);
    return lines[identity.path] = std::make_shared<FakeLine>();
  }
  void Unplug(const std::string& path) {
    std::erase_if(listed, [&](const PortIdentity& port) { return port.path == path; });
    // The mark must come before the erase: a sink that holds the port keeps the line through its
    // own pointer, and learns of the unplugging only from this flag.
    if (lines.contains(path)) lines[path]->gone = true;
    lines.erase(path);
  }

  // Both functions hold a pointer to this object, so it has to outlive the sink and stay where it
  // is. The tests declare their ports before the sink for that reason.
  SerialSystem System() {
    return {[this](const std::string& path, const LineSettings&) -> OpenedPort {
              // Noted before the outcome is known, so refused and failed attempts count too.
              opened.push_back(path);
              // A refusal comes before the lookup, so a port can be plugged in and listed and
              // still not open.
              if (refused.contains(path)) return {nullptr, refused[path], "refused"};
              if (!lines.contains(path)) return {nullptr, OpenFailure::kNotThere, "not there"};
              return {std::make_unique<FakePort>(lines[path], path)};
            },
            [this] { return listed; }};
  }
};

// A sink driven by a clock of the test's own: Service as the streamer calls
// it, until it is ready or the time runs out.
struct Driven {
  std::unique_ptr<FrameSink> sink;
  // What the sink said: held apart, so that the sink's reporter outlives a move.
  std::shared_ptr<std::vector<std::string>> said = std::make_shared<std::vector<std::string>>();
  // Moves only when the methods below move it, so seconds of waiting cost a test no real time.
  Clock::time_point now = Clock::time_point{} + 1000s;
  SinkStatus status{};

  explicit Driven(std::unique_ptr<FrameSink> made) : sink(std::move(made)) {}

  // Services it for up to `most`, as its status asks; true once ready.
  bool ServiceUntilReady(Clock::duration most = 5s) {
    // Jumps straight to the time the sink asked for, but goes at least 1 ms further, so a sink
    // that asks for the present moment cannot hold the loop. A time far ahead is cut to end + 1
    // ms, which ends the loop. When the sink is ready, `now` stays at the moment it said so.
    const Clock::time_point end = now + most;
    while (now <= end) {
      status = sink->Service(now);
      if (status.ready) return true;
      now = std::max(now + 1ms, std::min(status.service_at, end + 1ms));
    }
    return false;
  }
  // Sends at the present moment and does not move the clock.
  void Send(const Bytes& frame) { status = sink->Send(frame, now); }
  // Unlike ServiceUntilReady it goes on when the sink is ready, so it shows what happens over a
  // stretch of time. The sink is serviced before `end` but not at it.
  void Pass(Clock::duration time) {
    const Clock::time_point end = now + time;
    while (now < end) {
      status = sink->Service(now);
      now = std::max(now + 1ms, std::min(status.service_at, end));
    }
  }
};

Driven MakePro(FakePorts& ports, UsbSettings settings = {}) {
  // Made without a sink first, because the reporter needs a copy of `said`, which exists only once
  // the Driven does.
  Driven made(nullptr);
  made.sink = MakeUsbProSink(
      settings, [said = made.said](std::string_view line) { said->emplace_back(line); },
      ports.System());
  return made;
}

// The labels a line heard, as they were written.
std::vector<int> Labels(const FakeLine& line) {
  return std::vector<int>(line.labels.begin(), line.labels.end());
}

TEST(UsbProSink, AsksANamedWidgetWhatItIsThenSendsEachFrameAfterTheQuestions) {
  FakePorts ports;
  const auto line = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN123456-if00-port0", "/dev/ttyUSB0");
  UsbSettings settings;
  settings.port = "/dev/serial/by-id/usb-ENTTEC_DMX_USB_PRO_EN123456-if00-port0";
  Driven pro(MakeUsbProSink(
      settings, [](std::string_view) {}, ports.System()));
  ASSERT_TRUE(pro.ServiceUntilReady());
  // Parameters, serial number, maker and name, in that order, and no levels before the answers are
  // in.
  EXPECT_THAT(Labels(*line), ElementsAre(3, 10, 77, 78));
  pro.Send({10, 20, 30, 40});
  EXPECT_THAT(Labels(*line), ElementsAre(3, 10, 77, 78, 6));
  const Bytes frame = usbpro::DmxMessage(Bytes{10, 20, 30, 40});
  // The last 30 octets on the line are exactly the message: nothing follows it.
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), line->written.end() - frame.size()));
  const SinkReport report = pro.sink->Report();
  EXPECT_EQ(report.line, "USB: sending to Test Pro");
  ASSERT_EQ(report.targets.size(), 1u);
  // Five messages were written by now but one is counted: the questions are not packets.
  EXPECT_EQ(report.targets[0].packets.Total(), 1u);
  EXPECT_THAT(report.details, Contains(HasSubstr("serial number 12345678, firmware 1.44")));
}

// Five ports in the order they are searched: one that is no DMX widget, one held by another
// program, one silent, one noisy, and last the widget. The test then unplugs the widget, plugs it
// in again, and does the same with the silent port.
TEST(UsbProSink, TheSearchWritesOnlyToDmxWidgetsAndGivesUpASilentOneWithinASecond) {
  FakePorts ports;
  const auto arduino = ports.Plug("usb-Arduino_LLC_Arduino_Uno_85736323-if00", "/dev/ttyACM0");
  const auto held = ports.Plug("usb-FTDI_FT232R_USB_UART_A1-if00-port0", "/dev/ttyUSB0");
  // Plugged in and refused at once, so the search sees it listed but cannot open it.
  ports.refused["/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"] = OpenFailure::kHeld;
  const auto silent = ports.Plug("usb-FTDI_FT232R_USB_UART_A2-if00-port0", "/dev/ttyUSB1");
  silent->widget = FakeLine::Widget::kSilent;
  const auto noisy = ports.Plug("usb-FTDI_FT232R_USB_UART_A3-if00-port0", "/dev/ttyUSB2");
  noisy->widget = FakeLine::Widget::kNoise;
  const auto widget = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN9-if00-port0", "/dev/ttyUSB3");
  Driven pro = MakePro(ports);
  const Clock::time_point start = pro.now;
  ASSERT_TRUE(pro.ServiceUntilReady());
  EXPECT_LE(pro.now - start, 2s) << "two silent ports, each given up within a second";
  EXPECT_EQ(arduino->opened, 0) << "another identity is never opened, never written to";
  EXPECT_THAT(arduino->written, IsEmpty());
  // The questions stop after the second label; a widget that answers gets four.
  EXPECT_THAT(Labels(*silent), ElementsAre(3, 10)) << "a few questions, then left alone";
  EXPECT_FALSE(silent->open);
  EXPECT_TRUE(widget->open);
  const SinkReport report = pro.sink->Report();
  EXPECT_THAT(report.details, Contains(HasSubstr("Arduino Uno, serial 85736323 (/dev/ttyACM0), "
                                                 "which is no DMX widget")));
  EXPECT_THAT(report.details, Contains(HasSubstr("(/dev/ttyUSB0): /dev/ttyUSB0 is held by "
                                                 "another program")));
  EXPECT_THAT(report.details, Contains(HasSubstr("(/dev/ttyUSB1), which did not answer")));
  EXPECT_THAT(*pro.said, Contains(HasSubstr("USB: sending to Test Pro, made by Test Maker, "
                                            "serial number 12345678, firmware 1.44, on "
                                            "/dev/ttyUSB3")));

  // The widget goes; the silent ports are not asked again while they stay
  // plugged in, and the widget is back, found by its serial number, at
  // the first search after it is.
  ports.Unplug("/dev/serial/by-id/usb-ENTTEC_DMX_USB_PRO_EN9-if00-port0");
  // Long enough for several searches while the silent and the noisy port are still listed.
  pro.Pass(3s);
  EXPECT_EQ(pro.sink->State(), SinkState::kWaitingToRetry);
  EXPECT_EQ(pro.sink->Report().line, "USB: widget unplugged");
  EXPECT_THAT(Labels(*silent), ElementsAre(3, 10));
  const auto back = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN9-if00-port0", "/dev/ttyUSB4");
  // With a search each second, 1500 ms leaves room for one whole wait and the questions.
  ASSERT_TRUE(pro.ServiceUntilReady(1500ms)) << "looked for every second";
  EXPECT_TRUE(back->open);
  // The loss is reported once, though several searches failed after it.
  EXPECT_EQ(std::count_if(pro.said->begin(), pro.said->end(),
                          [](const std::string& line) {
                            return line.find("went away") != std::string::npos;
                          }),
            1);
  EXPECT_THAT(*pro.said, Contains(HasSubstr("on /dev/ttyUSB4, back")));

  // Plugged in again, a silent port is asked again.
  ports.Unplug("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A2-if00-port0");
  ports.Unplug("/dev/serial/by-id/usb-ENTTEC_DMX_USB_PRO_EN9-if00-port0");
  // At least one search has to run while the silent port is missing from the list; otherwise its
  // return could not be told from its having stayed.
  pro.Pass(1500ms);
  const auto replugged = ports.Plug("usb-FTDI_FT232R_USB_UART_A2-if00-port0", "/dev/ttyUSB1");
  // Set before the clock moves again, as a new line answers by default.
  replugged->widget = FakeLine::Widget::kSilent;
  pro.Pass(1500ms);
  EXPECT_THAT(Labels(*replugged), ElementsAre(3, 10));
  (void)held;
}

// When the widget goes, another and the same one are both there at the next search. The one used
// before wins, though it comes later in the list.
TEST(UsbProSink, TheWidgetOfBeforeIsLookedForFirst) {
  FakePorts ports;
  const auto first = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0", "/dev/ttyUSB0");
  Driven pro = MakePro(ports);
  ASSERT_TRUE(pro.ServiceUntilReady());
  // The line fails first, while the port is still listed, and the 10 ms let the sink notice.
  first->gone = true;
  pro.Pass(10ms);
  ports.Unplug("/dev/serial/by-id/usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0");
  // Another widget comes first in the list, but the same one is back too.
  const auto other = ports.Plug("usb-DMXking.com_ultraDMX_Micro_AAA-if00-port0", "/dev/ttyUSB1");
  other->serial = {0x11, 0x11, 0x11, 0x11};
  std::rotate(ports.listed.rbegin(), ports.listed.rbegin() + 1, ports.listed.rend());
  const auto same = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0", "/dev/ttyUSB2");
  ASSERT_TRUE(pro.ServiceUntilReady(1500ms));
  EXPECT_TRUE(same->open);
  // Not even opened: the choice is made from the list, without asking the other widget.
  EXPECT_EQ(other->opened, 0);
}

TEST(UsbProSink, ANamedPortSaysWhatStandsInItsWay) {
  struct Case {
    OpenFailure failure;
    const char* line;
    const char* fix;
  };
  const Case cases[] = {
    {OpenFailure::kNotThere, "USB: widget not plugged in", "plug the widget in"},
#if !defined(_WIN32)
    {OpenFailure::kDenied, "USB: permission denied",
     "add your user to the group dialout and log in again"},
#endif
    {OpenFailure::kHeld, "USB: port in use", "close the other program that uses /dev/ttyUSB0"},
  };
  for (const Case& c : cases) {
    FakePorts ports;
    ports.refused["/dev/ttyUSB0"] = c.failure;
    UsbSettings settings;
    settings.port = "/dev/ttyUSB0";
    Driven pro = MakePro(ports, settings);
    // Attempts at 0, 1 and 2 seconds fit into 2500 ms, which makes the three openings checked
    // below.
    EXPECT_FALSE(pro.ServiceUntilReady(2500ms));
    const SinkReport report = pro.sink->Report();
    EXPECT_EQ(report.line, c.line);
    EXPECT_THAT(report.fix, HasSubstr(c.fix));
    // The reporter hears of a state when it changes, not at each attempt that ends the same way.
    EXPECT_EQ(pro.said->size(), 1u) << "said once, though tried every second";
    EXPECT_EQ(ports.opened.size(), 3u);
  }

  // A port that answers nothing: the Open DMX kind, maybe; unless the
  // settings say it is the Pro kind, which then gets the levels.
  FakePorts ports;
  const auto line = ports.Plug("usb-FTDI_FT232R_USB_UART_A2-if00-port0", "/dev/ttyUSB1");
  line->widget = FakeLine::Widget::kSilent;
  UsbSettings settings;
  settings.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A2-if00-port0";
  Driven asked = MakePro(ports, settings);
  // 900 ms is enough for the questions to run out, and too short for another attempt a second
  // later.
  EXPECT_FALSE(asked.ServiceUntilReady(900ms));
  EXPECT_THAT(asked.sink->Report().problem, HasSubstr("no widget answered on"));
  EXPECT_THAT(asked.sink->Report().fix, HasSubstr("Open DMX"));
  settings.kind = UsbKind::kPro;
  Driven told = MakePro(ports, settings);
  // The same silent line now becomes ready: with the kind given, the missing answers do not stop
  // the levels.
  ASSERT_TRUE(told.ServiceUntilReady(900ms));
  told.Send({1});
  EXPECT_EQ(line->labels.back(), usbpro::kSendDmx);
}

TEST(UsbProSink, APortThatTakesNothingKeepsOnlyTheNewestFrameAndStalls) {
  FakePorts ports;
  const auto line = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0", "/dev/ttyUSB0");
  Driven pro = MakePro(ports);
  ASSERT_TRUE(pro.ServiceUntilReady());
  // Where the questions end in the record, so that the comparison at the end sees only levels.
  const std::size_t asked = line->written.size();
  line->takes = 0;
  pro.Send({1});
  // Nothing of frame 1 has left, so it can still be replaced whole.
  EXPECT_TRUE(pro.status.ready) << "an unwritten frame gives way to a newer one";
  pro.Send({2});
  pro.Pass(2500ms);
  EXPECT_EQ(pro.sink->State(), SinkState::kStalled);
  EXPECT_EQ(pro.sink->Report().line, "USB: widget takes nothing");
  // Half a frame, then the rest: nothing else goes between.
  line->takes = 10;
  pro.Pass(5ms);
  EXPECT_FALSE(pro.sink->Service(pro.now).ready) << "half written";
  line->takes = SIZE_MAX;
  ASSERT_TRUE(pro.ServiceUntilReady(100ms));
  EXPECT_EQ(pro.sink->State(), SinkState::kReady);
  const Bytes newest = usbpro::DmxMessage(Bytes{2});
  // Exactly one message since the questions, and it is frame 2: frame 1 was dropped, and the half
  // was completed rather than begun again.
  EXPECT_EQ(Bytes(line->written.begin() + static_cast<std::ptrdiff_t>(asked), line->written.end()),
            newest);
}

TEST(UsbProSink, AFloodFromTheWidgetIsReadABoundedAmountAtATime) {
  FakePorts ports;
  const auto line = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0", "/dev/ttyUSB0");
  Driven pro = MakePro(ports);
  ASSERT_TRUE(pro.ServiceUntilReady());
  // 1,048,576 octets. As 7 is odd, the low octet runs through all 256 values, the start and the
  // end of a message among them.
  for (int i = 0; i < 1 << 20; ++i) line->to_read.push_back(static_cast<std::uint8_t>(i * 7));
  const std::size_t before = line->to_read.size();
  pro.status = pro.sink->Service(pro.now);
  // One Service reads 4096 octets at most, so a widget that talks without pause cannot keep the
  // output from its next frame.
  EXPECT_LE(before - line->to_read.size(), 4096u);
  EXPECT_TRUE(pro.status.ready);
  pro.Send({9});
  EXPECT_EQ(line->labels.back(), usbpro::kSendDmx);
  EXPECT_EQ(pro.sink->State(), SinkState::kReady);
}

TEST(UsbProSink, TheStopIsConfirmedOnceThePortHasSentEverything) {
  FakePorts ports;
  const auto line = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0", "/dev/ttyUSB0");
  Driven pro = MakePro(ports);
  ASSERT_TRUE(pro.ServiceUntilReady());
  pro.Send({5});
  pro.sink->Finish();
  // The line needs three more looks before it says 0. The 2 ms below allow two calls of Service at
  // most, and the 10 ms after that are enough for the rest.
  line->unsent = 3;
  pro.Pass(2ms);
  EXPECT_EQ(pro.sink->State(), SinkState::kFinishing);
  pro.Pass(10ms);
  EXPECT_EQ(pro.sink->State(), SinkState::kFinished);
}

// At the exit on Windows, a port on which the ended output thread left a
// call under way is closed and opened anew: a widget still asked what it is
// is asked again from the start, a frame half written goes again whole, and
// a port that cannot be opened again is said to be gone.
TEST(UsbProSink, APortLeftWithACallUnderWayIsOpenedAnewAtTheExit) {
  // The moment at which the call was left: during the questions, in the middle of a frame, or with
  // a port that then refuses to open.
  enum class When { kAsking, kHalfAFrame, kNotAgain };
  for (const When when : {When::kAsking, When::kHalfAFrame, When::kNotAgain}) {
    SCOPED_TRACE(static_cast<int>(when));
    FakePorts ports;
    const std::string path = "/dev/serial/by-id/usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0";
    const auto line = ports.Plug("usb-ENTTEC_DMX_USB_PRO_EN1-if00-port0", "/dev/ttyUSB0");
    Driven pro = MakePro(ports);
    if (when == When::kAsking) {
      // A single Service, so that just the first question is out.
      pro.sink->Service(pro.now);
      ASSERT_THAT(Labels(*line), ElementsAre(3));
    } else {
      ASSERT_TRUE(pro.ServiceUntilReady());
      // The line takes ten of the 30 octets, then has room again before the port is opened anew.
      // What follows is thus the sink's choice and not a full port.
      line->takes = 10;
      pro.Send({7});
      line->takes = SIZE_MAX;
    }
    // Set after the first opening, which had to succeed.
    if (when == When::kNotAgain) ports.refused[path] = OpenFailure::kHeld;
    line->left_call = true;
    pro.sink->CancelEndedThreadsCalls();
    EXPECT_EQ(line->left.size(), 1u) << "the port left to the system is never destroyed";
    // The path is there twice even when the second opening is refused, as attempts are noted too.
    EXPECT_EQ(ports.opened, (std::vector<std::string>{path, path}));
    switch (when) {
      case When::kAsking:
        EXPECT_TRUE(line->open);
        ASSERT_TRUE(pro.ServiceUntilReady());
        // The first 3 went through the old port. The new one starts with the same question instead
        // of going on with 10.
        EXPECT_THAT(Labels(*line), ElementsAre(3, 3, 10, 77, 78));
        break;
      case When::kHalfAFrame: {
        const std::size_t before = line->written.size();
        pro.Pass(5ms);
        const Bytes frame = usbpro::DmxMessage(Bytes{7});
        // Guards the range read below. The 30 octets after the reopening have to be the message
        // from its start, not the 20 that were left.
        ASSERT_GE(line->written.size(), before + frame.size());
        EXPECT_EQ(Bytes(line->written.begin() + static_cast<std::ptrdiff_t>(before),
                        line->written.begin() + static_cast<std::ptrdiff_t>(before + frame.size())),
                  frame);
        break;
      }
      case When::kNotAgain:
        EXPECT_EQ(pro.sink->State(), SinkState::kWaitingToRetry);
        EXPECT_THAT(*pro.said, Contains(HasSubstr("went away")));
        break;
    }
    // The sink gave these up, so the test owns them. Deleting them comes last because it clears
    // the line's `open`.
    for (SerialPort* port : std::exchange(line->left, {})) delete port;
  }
}

// ---- The Open DMX kind, in real time: its own timing is what is tested.

TEST(OpenDmxSink, EachFrameABreakAndAMarkOfTheirLengthsThen513OctetsAtSteadySlots) {
  FakePorts ports;
  // Put in by path and not listed: a port the settings name is opened without a search.
  ports.lines["/dev/ttyUSB0"] = std::make_shared<FakeLine>();
  const auto line = ports.lines["/dev/ttyUSB0"];
  line->widget = FakeLine::Widget::kSilent;
  UsbSettings settings;
  settings.port = "/dev/ttyUSB0";
  settings.kind = UsbKind::kOpen;
  // 40 frames a second, so a slot every 25 ms.
  settings.rate = 40;
  settings.break_us = 150;
  settings.mark_us = 20;
  const auto sink = MakeOpenDmxSink(
      settings, [](std::string_view) {}, ports.System());
  ASSERT_TRUE(sink->Service(Clock::now()).ready);
  constexpr int kFrames = 12;
  for (int i = 0; i < kFrames; ++i) {
    // The previous frame still leaving: the break waits for it.
    if (i == 5) line->unsent = 3;
    // Nothing in this loop waits, so the spacing of the breaks checked below comes from Send
    // itself.
    const SinkStatus status = sink->Send(Bytes{static_cast<std::uint8_t>(i), 2, 3}, Clock::now());
    ASSERT_TRUE(status.ready);
  }
  std::vector<Clock::time_point> breaks;
  for (std::size_t i = 0; i < line->calls.size(); ++i) {
    const FakeLine::Call& call = line->calls[i];
    if (call.what != "break") continue;
    breaks.push_back(call.at);
    // Keeps the two lookups ahead inside the record.
    ASSERT_LT(i + 2, line->calls.size());
    ASSERT_EQ(line->calls[i - 1].what, "unsent 0") << "a break only once the line is empty";
    ASSERT_EQ(line->calls[i + 1].what, "mark");
    ASSERT_EQ(line->calls[i + 2].what, "write 513");
    const auto break_time = line->calls[i + 1].at - call.at;
    const auto mark_time = line->calls[i + 2].at - line->calls[i + 1].at;
    // The lower bounds are exact, since a shorter break or mark may not be recognised. The upper
    // ones are wide, because a busy machine can stretch either.
    EXPECT_GE(break_time, 150us);
    EXPECT_LT(break_time, 1s) << "DMX512's longest";
    EXPECT_GE(mark_time, 20us);
    EXPECT_LT(mark_time, 1s);
  }
  ASSERT_EQ(breaks.size(), static_cast<std::size_t>(kFrames));
  // Never early: each frame in its own slot, a period after the one before
  // (a frame that waited for the one before keeps the next one's slot), so
  // no burst. A frame that a busy machine made late may come close to the
  // next, which keeps its slot.
  for (std::size_t i = 1; i < breaks.size(); ++i) {
    // Measured from the first break, so that small errors do not add up: frame 4 may not begin
    // before 99.8 ms. The 200 microseconds allow for the first break itself having been a little
    // late.
    EXPECT_GE(breaks[i] - breaks.front(), static_cast<int>(i) * 25ms - 200us)
        << "frame " << i << " before its slot";
  }
  EXPECT_EQ(line->written.size(), 513u * kFrames);
  EXPECT_EQ(line->written[0], 0) << "start code";
  // Frame 4 begins at octet 513 * 4 with its start code; the next octet is slot 1, which held the
  // frame's number.
  EXPECT_EQ(line->written[513 * 4 + 1], 4);
  EXPECT_EQ(line->written[513 * 4 + 4], 0) << "slots past the frame are zero";
}

// As the USB Pro kind at the exit: the port opened anew gets the frame whole.
TEST(OpenDmxSink, APortLeftWithACallUnderWayIsOpenedAnewAtTheExit) {
  FakePorts ports;
  const auto line = ports.lines["/dev/ttyUSB0"] = std::make_shared<FakeLine>();
  line->widget = FakeLine::Widget::kSilent;
  UsbSettings settings;
  settings.port = "/dev/ttyUSB0";
  settings.kind = UsbKind::kOpen;
  const auto sink = MakeOpenDmxSink(
      settings, [](std::string_view) {}, ports.System());
  ASSERT_TRUE(sink->Service(Clock::now()).ready);
  // 100 of the frame's 513 octets leave before the port is full.
  line->takes = 100;
  sink->Send(Bytes{9}, Clock::now());
  line->takes = SIZE_MAX;
  line->left_call = true;
  sink->CancelEndedThreadsCalls();
  EXPECT_EQ(line->left.size(), 1u) << "the port left to the system is never destroyed";
  EXPECT_EQ(line->opened, 2);
  const std::size_t before = line->written.size();
  // Real time here, as this kind keeps its own timing. The loop ends when the frame is out, and
  // after 100 turns at the latest, so a failure cannot hang the test.
  for (int i = 0; i < 100 && line->written.size() < before + 513; ++i) {
    sink->Service(Clock::now());
    std::this_thread::sleep_for(1ms);
  }
  // 513 more octets, not the 413 that were left: the receiver gets a new start code and all the
  // slots.
  ASSERT_EQ(line->written.size(), before + 513) << "the frame went again whole";
  EXPECT_EQ(line->written[before + 1], 9);
  for (SerialPort* port : std::exchange(line->left, {})) delete port;
}
// An Open DMX cable does not answer, so a search could not tell it from another device. With no
// port named, the sink opens nothing, even though a likely one is plugged in.
TEST(OpenDmxSink, IsUsedOnlyWhereTheSettingsNameItsPort) {
  FakePorts ports;
  ports.Plug("usb-FTDI_FT232R_USB_UART_A1-if00-port0", "/dev/ttyUSB0");
  UsbSettings settings;
  settings.kind = UsbKind::kOpen;
  Driven open(MakeOpenDmxSink(
      settings, [](std::string_view) {}, ports.System()));
  EXPECT_FALSE(open.ServiceUntilReady(1500ms));
  EXPECT_THAT(ports.opened, IsEmpty());
  EXPECT_EQ(open.sink->Report().problem, "an Open DMX cable cannot be found by asking");
  EXPECT_EQ(ProbeUsb(settings).fix, "choose its port in this window");
}

}  // namespace
}  // namespace q7341d
