// libFuzzer target: the panel's reading of a driver's status, and the
// stand-in's writing of one. Checks properties, not just survival:
// - whatever text a driver returns, a view that is read has a line of
//   valid UTF-8 without a control character, of bounded length, and
//   details of valid UTF-8 whose only controls are their line feeds;
// - whatever a sink's report quotes (the input as its line and a detail),
//   the stand-in's text is read back, as one output, with its line whole;
// - whatever a driver describes as its settings, or replies to a change,
//   the form read has clean fields, and a reply is taken, refused or failed.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8_text.h"
#include "stream/output_status.h"
#include "ui/settings_form.h"
#include "ui/status_line.h"

namespace {

[[noreturn]] void Fail(const char* property, std::size_t size) {
  std::fprintf(stderr, "property broken: %s (a text of %zu octets)\n", property, size);
  std::abort();
}

bool CleanLine(const std::string& text) { return q7341::utf8::OneLine(text) == text; }

bool CleanLines(std::string_view text) {
  for (;;) {
    const std::size_t end = text.find('\n');
    if (!CleanLine(std::string(text.substr(0, end)))) return false;
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<q7341::StatusView> view = q7341::ParseStatus(text)) {
    if (!CleanLine(view->line)) Fail("a line that is not one clean line", size);
    if (view->line.size() > 8 * 1024) Fail("a line past its bound", size);
    if (!CleanLines(view->details)) Fail("details that are not clean lines", size);
    if (view->details.size() > 128 * 1024) Fail("details past their bound", size);
  }

  if (const std::optional<q7341::SettingsForm> form = q7341::ParseSettingsForm(text)) {
    if (!CleanLine(form->file)) Fail("a settings file that is not one clean line", size);
    for (const q7341::SettingsGroup& group : form->groups) {
      for (const q7341::SettingFieldView& field : group.fields) {
        if (!CleanLine(field.id) || !CleanLine(field.value) || !CleanLine(field.label)) {
          Fail("a field that is not clean", size);
        }
      }
    }
  }
  const q7341::SettingsApplied applied = q7341::ParseSettingsReply(text);
  if (!applied.taken && applied.refused.empty() && applied.failed.empty()) {
    Fail("a reply that is neither taken, refused nor failed", size);
  }

  q7341d::StatusBoard board;
  auto output = std::make_shared<q7341d::OutputStatus>("Art-Net", "setting up");
  const auto now = std::chrono::system_clock::now();
  const std::string quoted(text);
  output->Reported({.line = quoted,
                    .short_line = quoted,
                    .problem = {},
                    .fix = {},
                    .targets = {{quoted, quoted, quoted, quoted, {}}},
                    .details = {quoted}},
                   now);
  board.Started({output}, {std::string(text)});
  const std::string written = board.Describe(now);
  const std::optional<q7341::StatusView> read = q7341::ParseStatus(written);
  if (!read) Fail("the stand-in's own text cannot be read", size);
  if (read->problem) Fail("a problem that no output reports", size);
  if (read->line != q7341::utf8::OneLine(text, 1000))
    Fail("the line is not what was reported", size);
  return 0;
}
